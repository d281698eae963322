/*
 * Checks how storage facts held by a FakeStorageSystem become device records. It covers
 * FormatSize's size text, the disk-then-volumes listing that CVhdDllInputManager::DeviceList
 * appends to a RecoveryJob, and the DiskEnumerator records behind that listing. It also covers
 * GetDiskStyle's choice of style and FindVolumeFreeSpace's lookup by mount path. Each test fills
 * the fake's Disks before listing, because the listing reads the fake at the moment it is called.
 * Most expected texts are derived from the numbers in WindowsGptDisk.
 */
#include <gtest/gtest.h>

#include "FakeStorageSystem.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/DiskEnumerator.h"
#include "vhdlib/DiskStyle.h"
#include "vhdlib/FormatSize.h"

namespace {

constexpr std::uint64_t MiB = 1048576;

// Units step by 1024 and the tenths digit is cut, not rounded: 256060514304 / 2^30 = 238.47 shows
// as 238.4, and 3 TiB + 921 GiB = 3.899 TiB shows as 3.8; 1023 stays in bytes as it is below 1024.
TEST(FormatSizeTest, TruncatesToTenthsOfTheLargestUnit) {
    const struct {
        std::uint64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0.0 B"},
        {1023, L"1023.0 B"},
        {1075, L"1.0 KB"},
        {1536, L"1.5 KB"},
        {1000341504, L"954.0 MB"},
        {256060514304ULL, L"238.4 GB"},
        {(1ULL << 40) * 3 + (1ULL << 30) * 921, L"3.8 TB"},
        // The integer part is shown as a 32-bit value.
        {(1ULL << 40) * ((1ULL << 32) + 7), L"7.0 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
    }
    // The compact form has no space between number and unit.
    EXPECT_EQ(FormatSizeCompact(1536), L"1.5KB");
}

// A 238.4 GB GPT disk with EFI, reserved, NTFS system and recovery partitions; numbers 1 to 4 give
// the nodes /dev/sdx1 to /dev/sdx4 through GptPartition.
StorageDisk WindowsGptDisk() {
    StorageDisk disk;
    disk.Number = 0;
    disk.Name = "sdx";
    disk.Node = "/dev/sdx";
    disk.Size = 256060514304ULL;
    disk.Style = PartitionStyle::Gpt;
    disk.Partitions.push_back(GptPartition(1, MiB, 100 * MiB, kEfiType, "vfat"));
    // The listing shows this version text as the volume's file system, not "vfat".
    disk.Partitions.back().FileSystemVersion = "FAT32";
    disk.Partitions.push_back(GptPartition(2, 101 * MiB, 16 * MiB, kReservedType));
    disk.Partitions.push_back(GptPartition(3, 117 * MiB, 1000000000, kBasicDataType, "ntfs", "/mnt/c"));
    disk.Partitions.back().Label = "Windows";
    disk.Partitions.back().FreeBytes = 300 * MiB;
    // Its last eight hex digits become the volume's SerialNumber in the enumerator test.
    disk.Partitions.back().Uuid = "0A1B2C3D4E5F6071";
    disk.Partitions.push_back(GptPartition(4, 2000 * MiB, 500 * MiB, kRecoveryType, "ntfs", "/mnt/r"));
    return disk;
}

TEST(DeviceListTest, GptDiskIsFollowedByItsVolumesWithoutTheReservedPartition) {
    FakeStorageSystem storage;
    storage.Disks.push_back(WindowsGptDisk());
    RecoveryJob job;
    ASSERT_TRUE(CVhdDllInputManager::DeviceList(job, storage));
    const auto& devices = *job.Devices;
    // The disk and three volumes: the 16 MiB reserved partition is not listed.
    ASSERT_EQ(devices.size(), 4u);

    const DeviceRecord& disk = devices[0];
    EXPECT_TRUE(disk.IsDisk);
    EXPECT_EQ(disk.DisplayName, L"Entire Disk");
    EXPECT_EQ(disk.Description, L"238.4 GB - GPT");
    EXPECT_EQ(disk.DevicePath, L"/dev/sdx");
    EXPECT_TRUE(disk.HasBootPartition);
    EXPECT_FALSE(disk.NoVolumes);
    EXPECT_FALSE(disk.HoldsRunningSystem);
    EXPECT_EQ(disk.DiskStyle, DiskStyleGpt);

    const DeviceRecord& efi = devices[1];
    EXPECT_EQ(efi.DisplayName, L"/dev/sdx1");  // not mounted: listed under its device path
    EXPECT_EQ(efi.DevicePath, L"/dev/sdx1");
    EXPECT_EQ(efi.FileSystem, L"FAT32");
    EXPECT_TRUE(efi.HasBootPartition);
    EXPECT_EQ(efi.Description, L"100.0 MB/100.0 MB, FAT32");

    const DeviceRecord& windows = devices[2];
    // Index is the place in the listing: this volume is partition 3 but record 2.
    EXPECT_EQ(windows.Index, 2);
    EXPECT_EQ(windows.DisplayName, L"/mnt/c");
    EXPECT_EQ(windows.Label, L"Windows");
    // 1000000000 / 2097152 = 476.8, so 477 units of 2 MiB give 1000341504.
    EXPECT_EQ(windows.SizeText, L"1000341504");  // rounded up to 2 MiB
    EXPECT_EQ(windows.FreeText, std::to_wstring(300 * MiB));
    EXPECT_EQ(windows.UsedText, std::to_wstring(1000341504 - 300 * MiB));
    // Used is size minus free, 1000341504 - 314572800 = 685768704 bytes = 654.0 MB, and the file
    // system is shown in capitals.
    EXPECT_EQ(windows.Description, L"654.0 MB/954.0 MB, NTFS");
    EXPECT_FALSE(windows.HasBootPartition);
    EXPECT_EQ(windows.DiskStyle, DiskStyleGpt);

    EXPECT_EQ(devices[3].Label, L"Recovery");  // unlabelled Windows recovery partition

    // The disk sums its volumes; a second listing appends every device again.
    EXPECT_EQ(disk.FreeText, std::to_wstring(300 * MiB));
    ASSERT_TRUE(CVhdDllInputManager::DeviceList(job, storage));
    EXPECT_EQ(job.Devices->size(), 8u);
    // Indices restart at 0 for the appended copy, so Index counts within one call, not within
    // job.Devices.
    EXPECT_EQ((*job.Devices)[4].Index, 0);
}

TEST(DeviceListTest, EnumeratorFillsVolumeRecords) {
    FakeStorageSystem storage;
    storage.Disks.push_back(WindowsGptDisk());
    const DiskEnumerator enumerator(storage);
    const auto& records = enumerator.Records();
    ASSERT_EQ(records.size(), 4u);
    // Three volumes, as the reserved partition is left out here too.
    EXPECT_EQ(records[0]->VolumeCount, 3);
    EXPECT_EQ(records[0]->MediaClass, 0);
    const DiskVolumeInfo& windows = *records[2];
    // Each volume record points back at its disk's record in the same list.
    EXPECT_EQ(windows.Disk, records[0].get());
    EXPECT_EQ(windows.StartOffset, 117 * MiB);
    EXPECT_EQ(windows.SerialNumber, 0x4E5F6071u);
    EXPECT_EQ(windows.MediaClass, 3);
}

TEST(DeviceListTest, StyleOfTheDiskFollowsItsTableAndFirstEntry) {
    // Builds a 64 MiB loop disk of the given style; a partition whose Number is 0 is not added, so
    // StoragePartition{} leaves it without partitions.
    auto disk = [](int number, PartitionStyle style, StoragePartition first) {
        StorageDisk d;
        d.Number = number;
        d.Name = "loop" + std::to_string(number);
        d.Node = "/dev/" + d.Name;
        d.Size = 64 * MiB;
        d.Style = style;
        if (first.Number != 0) {
            d.Partitions.push_back(first);
        }
        return d;
    };
    // basic and dynamic differ only in MbrType; secondSlotDynamic is the dynamic entry numbered 2,
    // so it is not the first slot.
    StoragePartition basic = GptPartition(1, MiB, MiB, "");
    basic.MbrType = 0x07;
    StoragePartition dynamic = basic;
    dynamic.MbrType = 0x42;
    StoragePartition secondSlotDynamic = dynamic;
    secondSlotDynamic.Number = 2;

    FakeStorageSystem storage;
    storage.Disks = {
        disk(0, PartitionStyle::Mbr, basic),
        disk(1, PartitionStyle::Mbr, dynamic),
        disk(2, PartitionStyle::Gpt, GptPartition(1, MiB, MiB, kLdmMetadataType)),
        disk(3, PartitionStyle::Gpt, GptPartition(1, MiB, MiB, kBasicDataType)),
        disk(4, PartitionStyle::None, StoragePartition{}),  // blank, or a filesystem on the whole disk
        disk(5, PartitionStyle::Mbr, StoragePartition{}),   // a table with four empty slots
        disk(6, PartitionStyle::Mbr, secondSlotDynamic),
        disk(7, PartitionStyle::None, StoragePartition{}),
    };
    storage.Disks[7].Unreadable = true;
    // MBR follows its first entry's type and stays BASIC with no entry or a dynamic entry in slot
    // 2; GPT with an LDM metadata entry is GPT DYNAMIC; no table is RAW; unreadable disk 7 gives
    // GPT.
    const std::int32_t expected[] = {DiskStyleBasic, DiskStyleDynamic, DiskStyleGptDynamic, DiskStyleGpt,
                                     DiskStyleRaw,   DiskStyleBasic,   DiskStyleBasic,      DiskStyleGpt};
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(GetDiskStyle(storage, n), expected[n]) << n;
    }
    EXPECT_EQ(GetDiskStyle(storage, 9), DiskStyleGpt);  // no such disk

    RecoveryJob job;
    CVhdDllInputManager::DeviceList(job, storage);
    std::vector<std::wstring> descriptions;
    std::vector<bool> noVolumes;
    for (const DeviceRecord& record : *job.Devices) {
        if (record.IsDisk) {
            descriptions.push_back(record.Description);
            noVolumes.push_back(record.NoVolumes);
        }
    }
    EXPECT_EQ(descriptions, (std::vector<std::wstring>{L"64.0 MB - BASIC", L"64.0 MB - DYNAMIC",
                                                       L"64.0 MB - GPT DYNAMIC", L"64.0 MB - GPT", L"64.0 MB - RAW",
                                                       L"64.0 MB - BASIC", L"64.0 MB - BASIC", L"64.0 MB - GPT"}));
    // Disks without partitions have no volumes, and LDM and dynamic partitions carry none of their own.
    EXPECT_EQ(noVolumes, (std::vector<bool>{false, true, true, false, true, true, true, true}));
}

// A loop device attached while the list is made renumbers the disks after it; each disk still shows the style
// of the table read with it, not its new neighbour's.
TEST(DeviceListTest, StyleComesFromTheSameReadingAsTheDisk) {
    // With the shift, a style read again by number would give disk 0 the MBR of disk 1 (BASIC) and
    // disk 1 no layout (GPT), the reverse of the texts expected below.
    struct RenumberedAfterListing : FakeStorageSystem {
        std::optional<StorageDisk> ReadDiskLayout(int number) override {
            return FakeStorageSystem::ReadDiskLayout(number + 1);
        }
    } storage;
    for (int n = 0; n < 2; ++n) {
        StorageDisk disk;
        disk.Number = n;
        disk.Node = "/dev/loop" + std::to_string(n);
        disk.Size = 64 * MiB;
        disk.Style = n == 0 ? PartitionStyle::Gpt : PartitionStyle::Mbr;
        storage.Disks.push_back(disk);
    }
    RecoveryJob job;
    CVhdDllInputManager::DeviceList(job, storage);
    ASSERT_EQ(job.Devices->size(), 2u);
    EXPECT_EQ((*job.Devices)[0].Description, L"64.0 MB - GPT");
    EXPECT_EQ((*job.Devices)[1].Description, L"64.0 MB - BASIC");
}

TEST(DeviceListTest, RunningSystemAndRemovableMedia) {
    FakeStorageSystem storage;
    StorageDisk system;
    system.Number = 0;
    system.Name = "vda";
    system.Node = "/dev/vda";
    system.Size = 8192 * MiB;
    // Partition 0 spans the disk from offset 0, a file system on the whole device, so its node is
    // the disk's own.
    StoragePartition whole = GptPartition(0, 0, 8192 * MiB, "", "ext4", "/");
    whole.Node = "/dev/vda";
    system.Partitions.push_back(whole);
    StorageDisk stick = WindowsGptDisk();
    stick.Number = 1;
    stick.Removable = true;
    StorageDisk unreadable;
    unreadable.Number = 2;
    unreadable.Node = "/dev/sdz";
    storage.Disks = {system, stick, unreadable};

    const DiskEnumerator enumerator(storage);
    const auto& records = enumerator.Records();
    // Records: vda, its whole-disk volume, the stick, the unreadable disk; no volumes of the
    // stick.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[0]->HoldsRunningSystem);
    EXPECT_TRUE(records[1]->HoldsRunningSystem);
    EXPECT_EQ(records[1]->MountPath, L"/");
    EXPECT_EQ(records[2]->MediaClass, 1);  // removable: its volumes are not listed
    EXPECT_EQ(records[2]->VolumeCount, 0);
    EXPECT_EQ(records[3]->MediaClass, 3);  // size unknown
    EXPECT_EQ(records[3]->Size, 0u);
}

TEST(DeviceListTest, FreeSpaceOfAMountPathMatchesTheWholeText) {
    FakeStorageSystem storage;
    storage.Disks.push_back(WindowsGptDisk());
    std::uint64_t free = 1;
    EXPECT_TRUE(FindVolumeFreeSpace(storage, L"/mnt/c", free));
    EXPECT_EQ(free, 300 * MiB);
    // A failed lookup writes 0 over the earlier 300 MiB; the match is case-sensitive.
    EXPECT_FALSE(FindVolumeFreeSpace(storage, L"/mnt/C", free));
    EXPECT_EQ(free, 0u);
    // A prefix of a mount path does not match, though /mnt/c and /mnt/r lie under /mnt.
    EXPECT_FALSE(FindVolumeFreeSpace(storage, L"/mnt", free));
}

}  // namespace
