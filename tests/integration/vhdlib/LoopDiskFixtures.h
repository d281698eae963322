// Real disks for the integration tests: image files made into disks with sfdisk, attached as loop devices,
// partitions reached through the device layer's mappings, filesystems made and mounted with the real tools.
// Every guard undoes what it did when it goes away, also when the test fails.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/LoopDevice.h"
#include "platform/ProcessRunner.h"
#include "support/TempDir.h"
#include "vhdlib/SysfsStorageSystem.h"

namespace disktest {

namespace fs = std::filesystem;

inline constexpr std::uint64_t MiB = 1048576;

// Runs a program (searched in PATH) with its arguments; its exit status, with standard output in `output`
// (and standard error too with `withErrors`).
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                      const std::string& input = "", bool withErrors = false) {
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (withErrors) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    }
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (spawned == 0 && !input.empty()) {
        [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing tool is a failure of the test run, with its name.
inline void RequireTools(const std::vector<std::string>& tools) {
    for (const std::string& tool : tools) {
        ASSERT_EQ(RunProgram({"sh", "-c", "command -v " + tool + " >/dev/null"}), 0)
            << "the tool " << tool << " is missing: run scripts/setup";
    }
    ASSERT_EQ(::geteuid(), 0u) << "the integration tests need root (loop devices, mounts)";
}

inline std::string Tool(const std::string& name) {
    return std::string(RESURGO_BINARY_DIR) + "/bin/" + name;
}

// An image file attached as a loop disk, read-only on request (as losetup -r does). The device detaches itself
// when this guard closes it.
class LoopDisk {
public:
    explicit LoopDisk(const std::string& file, bool readOnly = false) {
        int error = 0;
        mapping_ = LoopMapping::Attach(file, 0, 0, readOnly, error);
        EXPECT_TRUE(mapping_.has_value()) << "cannot attach " << file << ": " << std::strerror(error);
    }
    const std::string& Node() const { return mapping_->Node(); }
    std::string Name() const { return fs::path(Node()).filename().string(); }

private:
    std::optional<LoopMapping> mapping_;
};

// A filesystem mounted on a fresh folder; unmounted (and the folder removed) by the guard.
class Mounted {
public:
    Mounted(const std::string& node, const std::string& folder, const std::string& options = "") : folder_(folder) {
        fs::create_directories(folder);
        std::vector<std::string> argv{"mount"};
        if (!options.empty()) {
            argv.insert(argv.end(), {"-o", options});
        }
        argv.insert(argv.end(), {node, folder});
        mounted_ = RunProgram(argv) == 0;
        EXPECT_TRUE(mounted_) << "mount " << node << " " << folder;
    }
    ~Mounted() {
        if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
        std::error_code ec;
        fs::remove(folder_, ec);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    const std::string& Folder() const { return folder_; }
    // After the filesystem was unmounted by the code under test.
    void Forget() { mounted_ = false; }

protected:
    // Guards a mount already made on `folder`, or only the folder when `mounted` is false.
    struct MadeElsewhere {
        bool Mounted;
    };
    Mounted(std::string folder, MadeElsewhere made) : folder_(std::move(folder)), mounted_(made.Mounted) {}
    bool IsMounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// Mounts an NTFS partition with ntfs-3g. Started through the console's process runner, which closes every other
// descriptor in the child: the FUSE daemon ntfs-3g leaves behind must hold no pipe of the test open.
inline bool MountNtfs(const std::string& node, const std::string& folder) {
    fs::create_directories(folder);
    return ProcessRunner({"ntfs-3g", node, folder}).NullInput().Run().Succeeded();
}

// An NTFS partition mounted with ntfs-3g on a fresh folder; unmounted (and the folder removed) by the guard.
class NtfsMounted : public Mounted {
public:
    NtfsMounted(const std::string& node, const std::string& folder)
        : Mounted(folder, MadeElsewhere{MountNtfs(node, folder)}) {
        EXPECT_TRUE(IsMounted()) << "ntfs-3g " << node << " " << folder;
    }
};

// A small tmpfs of `size` (mount's size option, such as "1m") on a fresh folder, for a folder that fills up;
// unmounted by the guard.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& folder, const std::string& size) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        EXPECT_TRUE(mounted_) << "tmpfs on " << folder << ": " << std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

private:
    std::string folder_;
    bool mounted_ = false;
};

// A partition loop device made with losetup, as an operator would; detached by the guard (only this one).
class LosetupPartition {
public:
    LosetupPartition(const std::string& disk, std::uint64_t offset, std::uint64_t length) {
        std::string out;
        EXPECT_EQ(RunProgram({"losetup", "-f", "--show", "-o", std::to_string(offset), "--sizelimit",
                              std::to_string(length), disk},
                             &out),
                  0);
        node_ = out.substr(0, out.find('\n'));
    }
    ~LosetupPartition() {
        if (!node_.empty()) {
            RunProgram({"losetup", "-d", node_});
        }
    }
    LosetupPartition(const LosetupPartition&) = delete;
    LosetupPartition& operator=(const LosetupPartition&) = delete;
    const std::string& Node() const { return node_; }

private:
    std::string node_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string ReadRange(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A blank (sparse) file of `size` bytes.
inline void MakeBlankFile(const std::string& path, std::uint64_t size) {
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, size);
}

// A blank file of `size` bytes with a partition table made by sfdisk from `script`.
inline void MakeDiskFile(const std::string& path, std::uint64_t size, const std::string& script) {
    MakeBlankFile(path, size);
    ASSERT_EQ(RunProgram({"sfdisk", "-q", path}, nullptr, script), 0) << "sfdisk " << path;
}

// Writes `length` bytes of the value `fill` into the file from `offset`.
inline void FillRange(const std::string& path, std::uint64_t offset, std::uint64_t length, char fill) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out << std::string(length, fill);
}

// An 80 MiB GPT disk for partition restores of the source disk below: partition 1 (from 2 MiB, 40 MiB) holds the
// source's partition with room to spare; partition 2 (from 42 MiB) is one sector shorter than it, so that only
// its size rounded to 2 MiB would seem to fit. Both are filled with the byte 0x5A.
inline void MakeVolumeTargetFile(const std::string& path) {
    MakeDiskFile(path, 80 * MiB, "label: gpt\nstart=4096, size=81920, type=L\nstart=86016, size=65535, type=L\n");
    FillRange(path, 2 * MiB, 40 * MiB + 65535 * 512, '\x5A');
}

// The device layer's view of the loop disk `node`.
inline std::optional<StorageDisk> DiskAt(const std::string& node) {
    for (StorageDisk& disk : DefaultStorageSystem().ReadDisks()) {
        if (disk.Node == node) {
            return disk;
        }
    }
    return std::nullopt;
}

// The device layer's mapping of partition `number` of the loop disk `node`.
inline std::optional<LoopMapping> MapPartition(const std::string& node, int number) {
    const std::optional<StorageDisk> disk = DiskAt(node);
    if (!disk) {
        return std::nullopt;
    }
    for (const StoragePartition& partition : disk->Partitions) {
        if (partition.Number == number) {
            int error = 0;
            return DefaultStorageSystem().MapRange(node, partition.Offset, partition.Length, error);
        }
    }
    return std::nullopt;
}

// Three versions of a 48 MiB GPT disk whose one partition (1 MiB from the start, 32 MiB long) holds an ext4
// filesystem labelled "payload" with some files, and VHD chains of them made by the image writer.
struct SourceDisk {
    static constexpr std::uint64_t kSize = 48 * MiB;
    static constexpr std::uint64_t kPartitionOffset = 1 * MiB;
    static constexpr std::uint64_t kPartitionLength = 32 * MiB;
    static constexpr const char* kPassword = "Ch41n-p@ss";

    std::vector<std::string> Versions;  // raw disk files, oldest first
    std::string PasswordFile;
    std::string PlainImage;      // one dynamic VHD of the newest version
    std::string EncryptedImage;  // newest file of an AES-256, LZ4 chain of all three versions
};

// Mounts partition 1 of the disk file through the device layer and lets `change` write into the folder.
template <typename Change>
void ChangeFiles(const std::string& diskFile, const std::string& folder, Change change) {
    LoopDisk disk(diskFile);
    std::optional<LoopMapping> partition = MapPartition(disk.Node(), 1);
    ASSERT_TRUE(partition.has_value());
    Mounted mounted(partition->Node(), folder);
    change(folder);
    ::sync();
}

inline std::string WriteChain(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(RunProgram(argv, &out), 0) << "resurgo-image-writer failed";
    return out.substr(0, out.find('\n'));
}

inline SourceDisk BuildSourceDisk(const TempDir& dir) {
    SourceDisk source;
    const std::string v0 = dir / "v0.raw";
    MakeDiskFile(v0, SourceDisk::kSize, "label: gpt\nstart=2048, size=65536, type=L\n");
    {
        LoopDisk disk(v0);
        std::optional<LoopMapping> partition = MapPartition(disk.Node(), 1);
        EXPECT_TRUE(partition.has_value());
        if (partition) {
            EXPECT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-L", "payload", partition->Node()}), 0);
        }
    }
    ChangeFiles(v0, dir / "m", [](const std::string& folder) {
        WriteFile(folder + "/a.txt", "first version of a\n");
        std::string big(3 * MiB, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) {
            big[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        WriteFile(folder + "/big.bin", big);
    });
    const std::string v1 = dir / "v1.raw";
    const std::string v2 = dir / "v2.raw";
    fs::copy_file(v0, v1);
    ChangeFiles(v1, dir / "m", [](const std::string& folder) { WriteFile(folder + "/b.txt", "added in v1\n"); });
    fs::copy_file(v1, v2);
    ChangeFiles(v2, dir / "m",
                [](const std::string& folder) { WriteFile(folder + "/a.txt", "second version of a\n"); });
    source.Versions = {v0, v1, v2};
    source.PasswordFile = dir / "password";
    WriteFile(source.PasswordFile, std::string(SourceDisk::kPassword) + "\n");
    fs::create_directories(dir / "plain");
    fs::create_directories(dir / "enc");
    source.PlainImage = WriteChain({Tool("resurgo-image-writer"), "--out", dir / "plain", "--no-listing", v2});
    source.EncryptedImage =
        WriteChain({Tool("resurgo-image-writer"), "--out", dir / "enc", "--compression", "lz4", "--cipher", "5",
                    "--password-file", source.PasswordFile, "--no-listing", v0, v1, v2});
    return source;
}

// Checks the files of the newest version in partition 1 of the disk `node`, mounted read-only through the
// device layer's partition mapping.
inline void ExpectNewestFiles(const std::string& node, const std::string& folder, int partitionNumber = 1) {
    std::optional<LoopMapping> partition = MapPartition(node, partitionNumber);
    ASSERT_TRUE(partition.has_value()) << "partition " << partitionNumber << " of " << node;
    Mounted mounted(partition->Node(), folder, "ro");
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "second version of a\n");
    EXPECT_EQ(ReadFile(folder + "/b.txt"), "added in v1\n");
    EXPECT_EQ(fs::file_size(folder + "/big.bin"), 3 * MiB);
}

// A test suite over one source disk and its chains, built by the suite's first test. A missing tool or a
// source that cannot be built fails every test (a failure in the suite's own set-up would show as skipped).
class SourceDiskTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete source_;
        delete dir_;
        source_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        RequireTools({"sfdisk", "mkfs.ext4", "mount", "losetup", "qemu-img", "vhdiinfo"});
        ASSERT_FALSE(HasFatalFailure());
        if (dir_ == nullptr) {
            dir_ = new TempDir;
            source_ = new SourceDisk(BuildSourceDisk(*dir_));
        }
        ASSERT_FALSE(source_->EncryptedImage.empty()) << "the source disk could not be built";
    }

    static inline TempDir* dir_ = nullptr;
    static inline SourceDisk* source_ = nullptr;
};

}  // namespace disktest
