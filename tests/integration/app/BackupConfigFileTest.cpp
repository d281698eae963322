// The backup set's folder may fail while it is read, not only when it is opened.
#include "app/BackupConfigFile.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ProcessRunner.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string Run(std::vector<std::string> argv) {
    const std::string command = ProcessRunner(argv).CommandText();
    const ProcessResult result = ProcessRunner(std::move(argv)).CaptureOutput().NullInput().Run();
    EXPECT_TRUE(result.Succeeded()) << command;
    return result.Output;
}

// A folder of 3000 files on an ext4 image (mounted through a loop device) whose last directory block is damaged.
// The directory index is read leaf by leaf in hash order (fixed by the hash seed), so the first entries come and
// a later read fails its checksum (EBADMSG).
class DamagedFolder {
public:
    DamagedFolder() {
        const std::string image = scratch_ / "disk.img";
        fs::create_directory(mountPoint_);
        Run({"truncate", "-s", "64M", image});
        Run({"mkfs.ext4", "-q", "-b", "1024", "-O", "metadata_csum,dir_index", "-E",
             "hash_seed=3c5fd7a2-6b1e-4d0a-9f3b-2e8c1a7d5b40", image});
        Mount(image);
        fs::create_directory(Folder());
        for (int i = 0; i < 3000; ++i) {
            std::ofstream(Folder() / ("Disk0_" + std::to_string(i) + ".vhd"));
        }
        Unmount();
        std::istringstream blocks(Run({"debugfs", "-R", "blocks /set", image}));
        std::uint64_t block = 0;
        for (std::uint64_t next = 0; blocks >> next;) {
            block = next;
        }
        std::fstream(image, std::ios::in | std::ios::out | std::ios::binary).seekp(block * 1024 + 100) << "damaged!";
        Mount(image);
    }
    ~DamagedFolder() { Unmount(); }

    fs::path Folder() const { return mountPoint_ / "set"; }

private:
    void Mount(const std::string& image) {
        Run({"mount", "-o", "loop", image, mountPoint_.string()});
        mounted_ = true;
    }
    void Unmount() {
        if (mounted_) {
            Run({"umount", mountPoint_.string()});  // also detaches the loop device mount made
            mounted_ = false;
        }
    }

    TempDir scratch_{"resurgo-damaged-folder"};
    fs::path mountPoint_ = scratch_.Path() / "mnt";
    bool mounted_ = false;
};

TEST(FindBackupConfigFile, AFolderThatFailsWhileBeingReadGivesNoFile) {
    DamagedFolder damaged;
    // The folder opens and gives its first entries; reading on fails.
    std::error_code error;
    fs::directory_iterator entries(damaged.Folder(), error);
    ASSERT_FALSE(error) << error.message();
    while (!error && entries != fs::directory_iterator()) {
        entries.increment(error);
    }
    ASSERT_EQ(error, std::errc::bad_message);

    EXPECT_EQ(FindBackupConfigFile(damaged.Folder().wstring()), L"");
}

}  // namespace
