// The device listing's marks of volumes that hold a Windows installation, on a real GPT loop disk: NTFS volumes
// with a "Windows" or "Program Files" folder at the root, unmounted (read with ntfsls, without a mount) and
// mounted (through the mount path), and what resurgo-cli devices shows of them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "WindowsProbeDisk.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/PathText.h"

namespace disktest {
namespace {

// The listing's record of each partition of the disk `node`, by partition number.
std::map<int, DeviceRecord> VolumesOf(const std::string& node) {
    RecoveryJob job;
    CVhdDllInputManager::DeviceList(job);
    std::map<int, DeviceRecord> volumes;
    for (const ProbeVolume& volume : WindowsProbeVolumes()) {
        for (const DeviceRecord& record : *job.Devices) {
            if (!record.IsDisk && record.DevicePath == Utf8ToWide(node + "p" + std::to_string(volume.Number))) {
                volumes[volume.Number] = record;
            }
        }
    }
    return volumes;
}

void ExpectWindowsMarks(const std::string& node) {
    const std::map<int, DeviceRecord> volumes = VolumesOf(node);
    for (const ProbeVolume& volume : WindowsProbeVolumes()) {
        ASSERT_EQ(volumes.count(volume.Number), 1u) << "partition " << volume.Number << " is not listed";
        EXPECT_EQ(volumes.at(volume.Number).HoldsWindowsInstallation, volume.HoldsWindows)
            << "partition " << volume.Number;
    }
}

// The loop devices over the disk `node` besides the test's own mappings: none once the listing has let go of
// the read-only mappings it made for unmounted volumes (the kernel detaches them after their last close).
std::string LoopsOver(const std::string& node) {
    std::string loops;
    for (int i = 0; i < 200; ++i) {
        RunProgram({"losetup", "-n", "-O", "NAME", "-j", node}, &loops);
        if (loops.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return loops;
}

class WindowsInstallationProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        RequireTools({"sfdisk", "mkntfs", "ntfs-3g", "ntfsls", "mkfs.ext4", "losetup", "mount"});
        ASSERT_FALSE(HasFatalFailure());
        MakeWindowsProbeDisk(dir_ / "disk.raw", dir_ / "fill");
        ASSERT_FALSE(HasFatalFailure());
        disk_.emplace(dir_ / "disk.raw");
    }

    TempDir dir_;
    std::optional<LoopDisk> disk_;
};

TEST_F(WindowsInstallationProbeTest, UnmountedVolumesAreReadWithoutAMount) {
    ExpectWindowsMarks(disk_->Node());
    EXPECT_EQ(LoopsOver(disk_->Node()), "") << "a mapping of the listing is left";
}

TEST_F(WindowsInstallationProbeTest, MountedVolumesAreReadThroughTheirMountPath) {
    std::vector<std::optional<LoopMapping>> partitions;
    std::vector<std::unique_ptr<NtfsMounted>> ntfs;
    std::vector<std::unique_ptr<Mounted>> ext4;
    for (const ProbeVolume& volume : WindowsProbeVolumes()) {
        partitions.push_back(MapPartition(disk_->Node(), volume.Number));
        ASSERT_TRUE(partitions.back().has_value());
        const std::string folder = dir_ / ("m" + std::to_string(volume.Number));
        if (volume.Ntfs) {
            ntfs.push_back(std::make_unique<NtfsMounted>(partitions.back()->Node(), folder));
        } else {
            ext4.push_back(std::make_unique<Mounted>(partitions.back()->Node(), folder));
        }
    }
    ASSERT_FALSE(HasFailure());
    const std::map<int, DeviceRecord> volumes = VolumesOf(disk_->Node());
    ASSERT_EQ(volumes.count(1), 1u);
    EXPECT_EQ(volumes.at(1).DisplayName, Utf8ToWide(dir_ / "m1"));
    ExpectWindowsMarks(disk_->Node());
}

TEST_F(WindowsInstallationProbeTest, CliDevicesFlagsTheVolumesThatHoldWindows) {
    std::string listing;
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "devices"}, &listing), 0);
    for (const ProbeVolume& volume : WindowsProbeVolumes()) {
        const std::string device = disk_->Node() + "p" + std::to_string(volume.Number);
        std::string line;
        std::istringstream lines(listing);
        for (std::string candidate; std::getline(lines, candidate);) {
            if (candidate.find(" " + device + " ") != std::string::npos) {
                line = candidate;
            }
        }
        ASSERT_FALSE(line.empty()) << device << " is not listed:\n" << listing;
        EXPECT_EQ(line.find("windows") != std::string::npos, volume.HoldsWindows) << line;
    }
}

}  // namespace
}  // namespace disktest
