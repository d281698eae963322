// A restored disk as the system preparation finds it: a GPT image file with four partitions, made with the real
// tools, attached as a loop disk whose partitions have no kernel nodes.
//   1: NTFS "WINSYS" holding Windows (Windows/INF/oem0.inf, Windows/System32/config/SYSTEM)
//   2: NTFS "DATA" with data only
//   3: NTFS "WIN2" holding a second Windows
//   4: ext4
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "integration/vhdlib/LoopDiskFixtures.h"
#include "platform/ProcessRunner.h"

namespace windowsdisk {

using namespace disktest;

inline constexpr std::uint64_t kPartitionSectors = 32768;  // 16 MiB
inline constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

inline std::string FixturePath(const std::string& name) {
    return std::string(RESURGO_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Formats partition `number` of the loop disk with mkntfs and lets `populate` write into it, mounted with ntfs-3g.
inline void MakeNtfs(const std::string& diskNode, int number, const std::string& label, const std::string& folder,
                     const std::function<void(const std::string&)>& populate) {
    std::optional<LoopMapping> partition = MapPartition(diskNode, number);
    ASSERT_TRUE(partition.has_value()) << "partition " << number << " of " << diskNode;
    ASSERT_EQ(RunProgram({"mkntfs", "-Q", "-F", "-L", label, partition->Node()}), 0) << "mkntfs";
    ASSERT_TRUE(MountNtfs(partition->Node(), folder)) << "ntfs-3g";
    populate(folder);
    ASSERT_EQ(::umount2(folder.c_str(), 0), 0) << std::strerror(errno);
    fs::remove(folder);
}

// A SYSTEM hive made from the minimal hive: Select\Current = 1 and an empty ControlSet001\Services.
inline void WriteSystemHive(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(FixturePath("registry/minimal-hive"), path, fs::copy_options::overwrite_existing);
    ASSERT_EQ(
        RunProgram({"hivexsh", "-w", path}, nullptr,
                   "add Select\ncd Select\nsetval 1\nCurrent\ndword:1\ncd ..\nadd ControlSet001\ncd ControlSet001\n"
                   "add Services\ncommit\n"),
        0)
        << "hivexsh";
}

inline void WriteWindows(const std::string& root) {
    fs::create_directories(root + "/Windows/INF");
    WriteFile(root + "/Windows/INF/oem0.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
    WriteSystemHive(root + "/Windows/System32/config/SYSTEM");
}

// Builds the disk file `path` as described above.
inline void MakeWindowsDiskFile(const std::string& path, const std::string& workFolder) {
    RequireTools({"sfdisk", "mkntfs", "ntfs-3g", "ntfs-3g.probe", "mkfs.ext4", "hivexsh"});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::string script = "label: gpt\n";
    for (int i = 0; i < 4; ++i) {
        script += "start=" + std::to_string(2048 + i * kPartitionSectors) +
                  ", size=" + std::to_string(kPartitionSectors) + ", type=" + (i == 3 ? "L" : kBasicData) + "\n";
    }
    MakeDiskFile(path, 80 * MiB, script);
    LoopDisk disk(path);
    const std::string folder = workFolder + "/populate";
    MakeNtfs(disk.Node(), 1, "WINSYS", folder, WriteWindows);
    MakeNtfs(disk.Node(), 2, "DATA", folder, [](const std::string& root) {
        fs::create_directories(root + "/Users");
        WriteFile(root + "/notes.txt", "data only\n");
    });
    MakeNtfs(disk.Node(), 3, "WIN2", folder, WriteWindows);
    std::optional<LoopMapping> ext4 = MapPartition(disk.Node(), 4);
    ASSERT_TRUE(ext4.has_value());
    ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", ext4->Node()}), 0);
}

// The loop devices that map a range of `diskNode` (none of ours may be left after an operation). A mapping that
// was just released may take a moment to detach.
inline std::vector<std::string> MappingsOver(const std::string& diskNode) {
    std::vector<std::string> found;
    for (int attempt = 0; attempt < 50; ++attempt) {
        found.clear();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
            const std::string backing = ReadFile((entry.path() / "loop/backing_file").string());
            if (backing == diskNode + "\n") {
                found.push_back(entry.path().filename().string());
            }
        }
        if (found.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
}

// Mount points of any partition of the disk.
inline std::vector<std::string> MountsOn(const std::string& diskNode) {
    std::vector<std::string> mounts;
    if (const std::optional<StorageDisk> disk = DiskAt(diskNode)) {
        for (const StoragePartition& partition : disk->Partitions) {
            mounts.insert(mounts.end(), partition.MountPoints.begin(), partition.MountPoints.end());
        }
    }
    return mounts;
}

// The device path the device list gives partition `number` of the disk.
inline std::string PartitionPath(const std::string& diskNode, int number) {
    if (const std::optional<StorageDisk> disk = DiskAt(diskNode)) {
        for (const StoragePartition& partition : disk->Partitions) {
            if (partition.Number == number) {
                return partition.Node;
            }
        }
    }
    return {};
}

// A suite over one Windows disk file, built once by its first test; each test changes a copy of it.
class WindowsDiskTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete diskDir_;
        diskDir_ = nullptr;
    }
    void SetUp() override {
        if (diskDir_ == nullptr) {
            diskDir_ = new TempDir("resurgo-windisk");
            MakeWindowsDiskFile(*diskDir_ / "disk.raw", diskDir_->Path().string());
            built_ = !HasFailure();
        }
        ASSERT_TRUE(built_) << "the Windows disk could not be built";
    }
    // A copy of the built disk for one test to change.
    static std::string FreshCopy(const TempDir& dir) {
        const std::string copy = dir / "disk.raw";
        EXPECT_EQ(RunProgram({"cp", "--sparse=always", *diskDir_ / "disk.raw", copy}), 0);
        return copy;
    }

    static inline TempDir* diskDir_ = nullptr;
    static inline bool built_ = false;
};

}  // namespace windowsdisk
