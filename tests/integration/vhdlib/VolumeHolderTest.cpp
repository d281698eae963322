// A restore never writes under a partition that something else uses: swap on a loop device over the partition is
// named in the refusal and stays intact. The running system's devices are followed through loop and overlay
// devices down to the disk range they rest on.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "LoopDiskFixtures.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CRestoreImage.h"
#include "vhdlib/DeviceHolders.h"
#include "vhdlib/PathText.h"

namespace disktest {
namespace {

// With 512-byte sectors these match the sfdisk scripts: start=2048 is 2048 × 512 = 1 MiB and
// size=32768 is 16 MiB, so the partition spans 1 MiB to 17 MiB of the disk.
constexpr std::uint64_t kPartitionOffset = 1 * MiB;
constexpr std::uint64_t kPartitionLength = 16 * MiB;
constexpr std::uint64_t kDiskSize = 40 * MiB;

// Swap on a node, turned off again by the guard (only this one).
class ActiveSwap {
public:
    // A failing mkswap is only recorded; on_ keeps whether swapon took, so the destructor turns
    // off only a swap this guard turned on.
    explicit ActiveSwap(const std::string& node) : node_(node) {
        EXPECT_EQ(RunProgram({"mkswap", "-q", node}), 0);
        on_ = RunProgram({"swapon", node}) == 0;
        EXPECT_TRUE(on_) << "swapon " << node;
    }
    ~ActiveSwap() {
        if (on_) {
            RunProgram({"swapoff", node_});
        }
    }
    ActiveSwap(const ActiveSwap&) = delete;
    ActiveSwap& operator=(const ActiveSwap&) = delete;

private:
    std::string node_;
    bool on_ = false;
};

// Each active swap's line in /proc/swaps starts with its path followed by spaces; the trailing
// space keeps /dev/loop1 from matching a line for /dev/loop10.
bool SwapIsOn(const std::string& node) {
    const std::string swaps = ReadFile("/proc/swaps");
    return swaps.find(node + " ") != std::string::npos;
}

// blkid prints only the TYPE value and a newline; the text is cut at the first newline, and no
// output gives an empty string.
std::string SignatureType(const std::string& node) {
    std::string type;
    RunProgram({"blkid", "-p", "-o", "value", "-s", "TYPE", node}, &type);
    return type.substr(0, type.find('\n'));
}

// `volume` picks a restore of the partition range or of the whole disk. A refusal must come as a
// CCodeException with TargetOpenError, and its message is returned; if the call returns, a failure
// is recorded and the empty result makes the later find() expectations fail too.
std::string Refusal(CRestoreImage& request, bool volume) {
    try {
        if (volume) {
            request.RestoreDynamicVhdFromOffset(nullptr, kPartitionOffset, kPartitionLength);
        } else {
            request.RestoreDynamicVhdDiskToPhysicalDisk(nullptr);
        }
    } catch (const CCodeException& e) {
        EXPECT_EQ(e.Code, CCodeException::TargetOpenError) << e.Message;
        return e.Message;
    }
    ADD_FAILURE() << "the restore was not refused";
    return {};
}

TEST(VolumeHolderTest, SwapOnAPartitionsLoopDeviceRefusesTheRestoresAndStaysIntact) {
    RequireTools({"sfdisk", "losetup", "mkswap", "swapon", "swapoff", "blkid"});
    ASSERT_FALSE(HasFatalFailure());
    TempDir dir;
    const std::string source = dir / "source.raw";
    MakeDiskFile(source, kDiskSize, "label: gpt\nstart=2048, size=32768, type=L\n");
    const std::string image = WriteChain({Tool("resurgo-image-writer"), "--out", dir.Path(), "--no-listing", source});
    const std::string targetFile = dir / "target.raw";
    MakeDiskFile(targetFile, kDiskSize, "label: gpt\nstart=2048, size=32768, type=L\n");
    LoopDisk disk(targetFile);
    const std::optional<StorageDisk> layout = DiskAt(disk.Node());
    ASSERT_TRUE(layout && layout->Partitions.size() == 1);

    // The loop device mapped for the partition, and one over a part of its range.
    for (const std::uint64_t swapOffset : {kPartitionOffset, kPartitionOffset + 4 * MiB}) {
        SCOPED_TRACE("swap at " + std::to_string(swapOffset));
        // The loop device is made over the whole disk node at an offset, not over the partition
        // node.
        LosetupPartition swapDevice(disk.Node(), swapOffset, 8 * MiB);
        // Declared after swapDevice, so it is destroyed first: swapoff runs before the loop device
        // is taken down.
        ActiveSwap swap(swapDevice.Node());
        ASSERT_TRUE(SwapIsOn(swapDevice.Node()));

        CRestoreImage volume;
        volume.SourcePath = Utf8ToWide(image);
        volume.TargetPath = Utf8ToWide(layout->Partitions[0].Node);
        const std::string volumeRefusal = Refusal(volume, true);
        EXPECT_NE(volumeRefusal.find("Error Opening Target Harddisk Device Failed"), std::string::npos);
        EXPECT_NE(volumeRefusal.find("in use by swap on " + swapDevice.Node()), std::string::npos) << volumeRefusal;

        CRestoreImage whole;
        whole.SourcePath = Utf8ToWide(image);
        whole.TargetPath = Utf8ToWide(disk.Node());
        const std::string diskRefusal = Refusal(whole, false);
        EXPECT_NE(diskRefusal.find("in use by swap on " + swapDevice.Node()), std::string::npos) << diskRefusal;

        // Both refusals left the swap active and its signature readable, so nothing was written
        // over its range.
        EXPECT_TRUE(SwapIsOn(swapDevice.Node()));
        EXPECT_EQ(SignatureType(swapDevice.Node()), "swap");
    }
    // The two files' tables were made separately; they stay different unless a restore copied the
    // source's first MiB onto the target.
    EXPECT_TRUE(ReadRange(targetFile, 0, kPartitionOffset) != ReadRange(source, 0, kPartitionOffset))
        << "the disk's table was replaced";
}

TEST(VolumeHolderTest, DevicesUnderAnOverlayReachTheDiskRangeOfItsLowerFolder) {
    RequireTools({"sfdisk", "losetup", "mkfs.ext4", "mount"});
    ASSERT_FALSE(HasFatalFailure());
    TempDir dir;
    const std::string diskFile = dir / "disk.raw";
    MakeDiskFile(diskFile, kDiskSize, "label: gpt\nstart=2048, size=32768, type=L\n");
    LoopDisk disk(diskFile);
    // The same 1–17 MiB range as the disk's partition, mapped from the disk node, then formatted
    // with ext4.
    LosetupPartition partition(disk.Node(), kPartitionOffset, kPartitionLength);
    ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", partition.Node()}), 0);
    Mounted lower(partition.Node(), dir / "lower");
    for (const char* folder : {"upper", "work"}) {
        fs::create_directories(dir / folder);
    }
    const std::string merged = dir / "merged";
    fs::create_directories(merged);
    ASSERT_EQ(
        RunProgram({"mount", "-t", "overlay", "overlay", "-o",
                    "lowerdir=" + lower.Folder() + ",upperdir=" + dir / "upper" + ",workdir=" + dir / "work", merged}),
        0);
    // The overlay is unmounted at once, before any ASSERT can return while it still sits on the
    // lower mount that `lower` takes down at scope end.
    const std::vector<DeviceRange> devices = DevicesUnder(merged);
    ::umount2(merged.c_str(), 0);

    struct stat diskNode {};
    ASSERT_EQ(::stat(disk.Node().c_str(), &diskNode), 0);
    // The wanted entry names the loop disk's own device number with the partition's offset and
    // length, so the partition's loop device was followed down to the disk it maps; any_of lets
    // other entries be listed beside it.
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](const DeviceRange& range) {
        return range.Device == diskNode.st_rdev && range.Offset == kPartitionOffset && range.Length == kPartitionLength;
    })) << "the partition under the overlay was not found";
}

}  // namespace
}  // namespace disktest
