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
// volumes; disk 2 with a 700 MiB volume mounted on /mnt/target.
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
    target.Partitions = {GptPartition(1, MiB, 700 * MiB, kBasicDataType, "ntfs", "/mnt/target")};
    storage.Disks = {system, blank, target};
    storage.MountPoints = {"/", "/backup", "/mnt/target"};
    return storage;
}

TEST(ValidateRestoreTargetTest, RefusalsAndTheirMessages) {
    TempDir folder;
    std::ofstream(folder / "Disk0.vhd") << "image";
    FakeStorageSystem storage = Machine();
    const std::wstring localImage = Utf8ToWide(folder / "Disk0.vhd");
    const std::wstring backupImage = L"/backup/SET/Disk0.vhd";
    const std::wstring tooSmall =
        L"The available disk space on the target drive is less than the size of the image to restore.";
    // Records: 0 disk sda, 1 /backup, 2 /, 3 disk sdb, 4 disk sdc, 5 /mnt/target.
    const struct {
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
        {localImage, 5, 800 * MiB, false, false, tooSmall},
        {localImage, 5, 0, false, false, L""},
        {localImage, 3, 3000 * MiB, false, false, tooSmall},  // a disk without volumes is checked too
        {localImage, 3, 1000 * MiB, false, true, L""},
        {L"/mnt/target/SET/Disk0.vhd", 5, 10 * MiB, true, true, L""},
    };
    for (const auto& c : cases) {
        std::wstring message;
        EXPECT_EQ(CVhdDllInputManager::ValidateRestoreTarget(storage, c.image, c.index, false, c.partitionLength, "",
                                                             message, c.directStreaming, 0.0),
                  c.expected)
            << c.index;
        EXPECT_EQ(message, c.message) << c.index;
    }

    // The backup location and the target are the same volume.
    fs::create_directories(folder / "backup");
    std::ofstream(folder / "backup/Disk0.vhd") << "image";
    storage.Disks[0].Partitions[0].MountPoints = {folder / "backup"};
    storage.MountPoints.push_back(folder / "backup");
    std::wstring message;
    EXPECT_FALSE(CVhdDllInputManager::ValidateRestoreTarget(storage, Utf8ToWide(folder / "backup/Disk0.vhd"), 1, false,
                                                            MiB, "", message, false, 0.0));
    const std::wstring root = Utf8ToWide(folder / "backup");
    EXPECT_EQ(message,
              L"Invalid destination. Backupset location and restore destination cannot be same:" + root + L":" + root);
    // Direct streaming checks only the size, against the remote disk's.
    message.clear();
    EXPECT_FALSE(CVhdDllInputManager::ValidateRestoreTarget(storage, L"", 4, true, 0, "", message, true, 2048.0 * MiB));
    EXPECT_EQ(message, tooSmall);
    EXPECT_TRUE(CVhdDllInputManager::ValidateRestoreTarget(storage, L"", 0, true, 0, "", message, true, 512.0 * MiB));
}

TEST(RestoreSpeedTest, ValuesFromTwentyTwoOnAreShownAsTwenty) {
    EXPECT_EQ(CapRestoreSpeed(0), 0);
    EXPECT_EQ(CapRestoreSpeed(21), 21);
    EXPECT_EQ(CapRestoreSpeed(22), 20);
    EXPECT_EQ(CapRestoreSpeed(5000), 20);
}

TEST(VmdkDescriptorTest, NamesPlaceholdersAndCylinders) {
    TempDir folder;
    const struct {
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
