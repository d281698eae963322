/*
 * Checks CVhdDllInputManager::ValidateRestoreTarget against the fake machine from Machine and
 * against real blank VHD images in a temporary folder. It then checks two smaller helpers,
 * CapRestoreSpeed and CRestoreImage::CreateVmdkInfoFile. A target is picked by its record index in
 * listing order, each disk followed by its volumes, and the record comments in each test follow
 * that order. Each check compares the returned flag and the exact message text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeStorageSystem.h"
#include "support/TempDir.h"
#include "vhdlib/CRestoreImage.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/PathText.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1048576;

// Disk 0 with a 512 MiB volume mounted on /backup and one of 100 MiB on "/"; disk 1 of 2 GiB without
// volumes; disk 2 with a volume one sector short of 700 MiB mounted on /mnt/target.
FakeStorageSystem Machine() {
    FakeStorageSystem storage;
    StorageDisk system;
    system.Number = 0;
    system.Node = "/dev/sda";
    system.Size = 1024 * MiB;
    system.Style = PartitionStyle::Gpt;
    system.Partitions = {GptPartition(1, MiB, 512 * MiB, kBasicDataType, "ext4", "/backup"),
                         GptPartition(2, 513 * MiB, 100 * MiB, kBasicDataType, "ext4", "/")};
    StorageDisk blank;
    blank.Number = 1;
    blank.Node = "/dev/sdb";
    blank.Size = 2048 * MiB;
    StorageDisk target;
    target.Number = 2;
    target.Node = "/dev/sdc";
    target.Size = 1024 * MiB;
    target.Style = PartitionStyle::Gpt;
    // 700 MiB - 512 is one sector short, so a 700 MiB restore does not fit, though the length
    // rounded up to 2 MiB would read 700 MiB.
    target.Partitions = {GptPartition(1, MiB, 700 * MiB - 512, kBasicDataType, "ntfs", "/mnt/target")};
    storage.Disks = {system, blank, target};
    // Lets DriveRootOf map an image path to the volume holding it.
    storage.MountPoints = {"/", "/backup", "/mnt/target"};
    return storage;
}

// A blank dynamic image of 4 GiB: it holds no partition table, so any range of whole sectors inside it is a volume.
void MakeBlankImage(const std::string& path) {
    CVHDFile image;
    // A failed ASSERT here returns only from this helper, not from the calling test.
    ASSERT_TRUE(image.Create(Utf8ToWide(path), 4096 * MiB, false));
    image.Close();
}

TEST(ValidateRestoreTargetTest, RefusalsAndTheirMessages) {
    TempDir folder;
    MakeBlankImage(folder / "Disk0.vhd");
    FakeStorageSystem storage = Machine();
    const std::wstring localImage = Utf8ToWide(folder / "Disk0.vhd");
    const std::wstring backupImage = L"/backup/SET/Disk0.vhd";
    const std::wstring tooSmall =
        L"The available disk space on the target drive is less than the size of the image to restore.";
    // Records: 0 disk sda, 1 /backup, 2 /, 3 disk sdb, 4 disk sdc, 5 /mnt/target.
    const struct {
        // A bad index (-1, 9), a missing image and a zero length are refused with no message; the
        // running system is refused on its volume (2) and on its disk (0).
        std::wstring image;
        std::int32_t index;
        std::uint64_t partitionLength;
        bool directStreaming;
        bool expected;
        std::wstring message;
    } cases[] = {
        {localImage, -1, 100 * MiB, false, false, L""},
        {localImage, 9, 100 * MiB, false, false, L""},
        {L"/nowhere/Disk0.vhd", 4, 100 * MiB, false, false, L""},
        {localImage, 2, 10 * MiB, false, false,
         L"Trying to restore to currently running system partition is not possible"},
        {localImage, 0, 10 * MiB, false, false,
         L"Trying to restore to currently running system partition is not possible"},
        {localImage, 5, 600 * MiB, false, true, L""},
        {localImage, 5, 700 * MiB, false, false, tooSmall},  // the volume's length counts, not its rounded size
        {localImage, 5, 800 * MiB, false, false, tooSmall},
        {localImage, 5, 0, false, false, L""},
        {localImage, 3, 3000 * MiB, false, false, tooSmall},  // a disk without volumes is checked too
        {localImage, 3, 1000 * MiB, false, true, L""},
        {localImage, 5, 10 * MiB, false, true, L""},
        // Direct streaming refuses the running system and any mounted volume, as nothing is dismounted for it.
        {L"", 2, 10 * MiB, true, false, L"Trying to restore to currently running system partition is not possible"},
        {L"", 5, 10 * MiB, true, false,
         L"A volume of the selected disk is mounted at /mnt/target. Unmount it before restoring to this disk."},
    };
    for (const auto& c : cases) {
        std::wstring message;
        EXPECT_EQ(CVhdDllInputManager::ValidateRestoreTarget(storage, c.image, c.index, false, c.partitionLength, "",
                                                             message, c.directStreaming, 0.0),
                  c.expected)
            << c.index;
        // message is new for each case, so an empty expectation shows nothing was written.
        EXPECT_EQ(message, c.message) << c.index;
    }

    // The backup location and the target are the same volume.
    fs::create_directories(folder / "backup");
    MakeBlankImage(folder / "backup/Disk0.vhd");
    // The /backup volume (record 1) now sits on a folder inside the temporary folder, which is
    // also made a mount point, so the image's drive root and the target are the same path.
    storage.Disks[0].Partitions[0].MountPoints = {folder / "backup"};
    storage.MountPoints.push_back(folder / "backup");
    std::wstring message;
    // Index 1 is that volume, and 1 MiB fits in 512 MiB, so only the same-location rule can
    // refuse.
    EXPECT_FALSE(CVhdDllInputManager::ValidateRestoreTarget(storage, Utf8ToWide(folder / "backup/Disk0.vhd"), 1, false,
                                                            MiB, "", message, false, 0.0));
    const std::wstring root = Utf8ToWide(folder / "backup");
    EXPECT_EQ(message,
              L"Invalid destination. Backupset location and restore destination cannot be same:" + root + L":" + root);
    // A whole disk for direct streaming: its size against the remote disk's, and none of its volumes in use.
    const struct {
        // remoteSize 2048 MiB fits the 2048 MiB blank disk exactly and one MiB more does not; disk
        // 0 holds "/"; disk 4 (sdc) has its volume mounted.
        std::int32_t index;
        double remoteSize;
        bool expected;
        std::wstring message;
    } streamed[] = {
        {3, 2048.0 * MiB, true, L""},
        {3, 2049.0 * MiB, false, tooSmall},
        {0, 512.0 * MiB, false, L"Trying to restore to currently running system partition is not possible"},
        {4, 512.0 * MiB, false,
         L"A volume of the selected disk is mounted at /mnt/target. Unmount it before restoring to this disk."},
    };
    for (const auto& c : streamed) {
        message.clear();
        EXPECT_EQ(
            CVhdDllInputManager::ValidateRestoreTarget(storage, L"", c.index, true, 0, "", message, true, c.remoteSize),
            c.expected)
            << c.index;
        EXPECT_EQ(message, c.message) << c.index;
    }
}

TEST(ValidateRestoreTargetTest, VolumeRangeMustBeWholeSectorsInsideTheImage) {
    TempDir folder;
    MakeBlankImage(folder / "Disk0.vhd");
    FakeStorageSystem storage;
    StorageDisk disk;
    disk.Number = 0;
    disk.Node = "/dev/sdb";
    disk.Size = 8192 * MiB;
    disk.Style = PartitionStyle::Gpt;
    // One 8000 MiB volume, larger than every length tried, so only the range against the image
    // decides.
    disk.Partitions = {GptPartition(1, MiB, 8000 * MiB, kBasicDataType, "ntfs")};
    storage.Disks = {disk};
    // 4294967296 bytes is the 4096 MiB image.
    const std::wstring past = L" runs past the end of the image (4294967296 bytes).";
    const struct {
        // Both numbers must be multiples of 512 and the end must not pass 4294967296: 0 + 4096 MiB
        // and 3000 + 1096 MiB end exactly there, 3900 + 600 MiB ends 404 MiB past it.
        std::uint64_t offset;
        std::uint64_t length;
        std::wstring message;  // empty: accepted
    } cases[] = {
        {0, 4096 * MiB, L""},
        {3000 * MiB, 1096 * MiB, L""},
        {1000, 600 * MiB, L"The partition range 1000:629145600 is not made of whole 512-byte sectors."},
        {MiB, 600 * MiB + 100, L"The partition range 1048576:629145700 is not made of whole 512-byte sectors."},
        {3900 * MiB, 600 * MiB, L"The partition range 4089446400:629145600" + past},
        {4096 * MiB, 512, L"The partition range 4294967296:512" + past},
        // A sum that would wrap around.
        {0xFFFFFFFFFFFFFE00, 1024, L"The partition range 18446744073709551104:1024" + past},
    };
    // In the last case 0xFFFFFFFFFFFFFE00 + 1024 wraps to 512 in 64 bits, which looks inside the
    // image, yet it is refused.
    for (const auto& c : cases) {
        std::wstring message;
        EXPECT_EQ(CVhdDllInputManager::ValidateRestoreTarget(storage, Utf8ToWide(folder / "Disk0.vhd"), 1, false,
                                                             c.length, "", message, false, 0.0, c.offset),
                  c.message.empty())
            << c.offset << ":" << c.length;
        EXPECT_EQ(message, c.message);
    }
}

TEST(RestoreSpeedTest, ValuesFromTwentyTwoOnAreShownAsTwenty) {
    EXPECT_EQ(CapRestoreSpeed(0), 0);
    EXPECT_EQ(CapRestoreSpeed(21), 21);
    // 21 is kept as it is, but 22 drops to 20, not 21.
    EXPECT_EQ(CapRestoreSpeed(22), 20);
    EXPECT_EQ(CapRestoreSpeed(5000), 20);
}

TEST(VmdkDescriptorTest, NamesPlaceholdersAndCylinders) {
    TempDir folder;
    const struct {
        // flat and descriptor are the files expected afterwards; location is the extent file name
        // written in the descriptor, without its folder.
        std::string requested;
        std::string flat;
        std::string descriptor;
        std::string location;
    } cases[] = {
        {"Merged_disk.vmdk", "Merged_disk-flat.vmdk", "Merged_disk.vmdk", "Merged_disk-flat.vmdk"},
        {"disk", "disk-flat.vmdk", "disk.vmdk", "disk-flat.vmdk"},
        // A dot in a folder name is not the file's extension.
        {"set.2024/disk", "set.2024/disk-flat.vmdk", "set.2024/disk.vmdk", "disk-flat.vmdk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        fs::create_directories(fs::path(folder / c.requested).parent_path());
        std::ofstream(folder / c.requested).close();
        // 100 GiB / 512 = 209715200 sectors, the count expected on the RW extent line.
        fs::resize_file(folder / c.requested, 100ULL << 30);  // sparse
        ASSERT_TRUE(CRestoreImage::CreateVmdkInfoFile(Utf8ToWide(folder / c.requested), 16, 63));
        EXPECT_TRUE(fs::exists(folder / c.flat));
        std::ifstream in(folder / c.descriptor);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("RW 209715200 FLAT \"" + c.location + "\" 0"), std::string::npos) << text;
        // 209,715,200 / 16 / 63 = 208,050 cylinders, written modulo 65,536.
        EXPECT_NE(text.find("ddb.geometry.cylinders = \"11442\""), std::string::npos) << text;
        EXPECT_NE(text.find("ddb.geometry.heads = \"16\""), std::string::npos);
        EXPECT_NE(text.find("ddb.geometry.sectors = \"63\""), std::string::npos);
        EXPECT_EQ(text.find('['), std::string::npos) << "a placeholder is left";
        // An existing descriptor is never overwritten.
        if (c.requested != c.descriptor) {
            std::ofstream(folder / c.requested).close();
            EXPECT_FALSE(CRestoreImage::CreateVmdkInfoFile(Utf8ToWide(folder / c.requested), 16, 63));
        }
    }
}

TEST(ValidateRestoreTargetTest, AVolumeUnderTheRunningSystemsDeviceStackIsRefused) {
    // The root is mounted from a device-mapper or RAID device built on the partition: nothing is mounted from the
    // partition itself.
    TempDir folder;
    CVHDFile image;
    ASSERT_TRUE(image.Create(Utf8ToWide(folder / "Disk0.vhd"), 1024 * MiB, false));
    image.Close();
    FakeStorageSystem storage;
    StorageDisk disk;
    disk.Node = "/dev/sda";
    disk.Size = 1024 * MiB;
    disk.Style = PartitionStyle::Gpt;
    disk.Partitions = {GptPartition(1, MiB, 512 * MiB, kBasicDataType, "LVM2_member")};
    // Not mounted, so only this flag marks the partition as under the running system.
    disk.Partitions[0].HoldsRunningSystem = true;
    storage.Disks = {disk};
    // Records: 0 disk sda, 1 its volume.
    for (const std::int32_t index : {0, 1}) {
        std::wstring message;
        EXPECT_FALSE(CVhdDllInputManager::ValidateRestoreTarget(storage, Utf8ToWide(folder / "Disk0.vhd"), index, false,
                                                                MiB, "", message, false, 0.0));
        EXPECT_EQ(message, L"Trying to restore to currently running system partition is not possible") << index;
    }
}

}  // namespace
