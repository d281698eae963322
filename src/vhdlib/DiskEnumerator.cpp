/*
 * Builds the machine's list of disks and volumes from a StorageSystem. Each disk that is read
 * becomes one record, followed by one record for each of its partitions that carries a volume,
 * unless the disk is removable. DescribeVolume fills each volume record with its label, mount
 * path, serial, filesystem name, rounded size and usage. The constructor folds each volume's
 * flags, used and free bytes into its disk's record as the volume is added. Volume records point
 * back at their disk's record, and that record stays at one address because records_ holds owning
 * pointers.
 */
#include "vhdlib/DiskEnumerator.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "vhdlib/DiskStyle.h"
#include "vhdlib/PathText.h"

namespace {

constexpr std::uint64_t kVolumeRounding = 2097152;
constexpr const char* kEfiSystemType = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
constexpr const char* kWindowsRecoveryType = "de94bba4-06d1-4d40-a16a-bfd50179d6ac";
// Partitions that carry no volume of their own: the Microsoft reserved partition and the logical disk
// manager's metadata and data partitions (their volumes live inside the LDM database).
constexpr const char* kNoVolumeTypes[] = {
    "e3c9e316-0b5c-4db8-817d-f92df00215ae",
    "5808c8aa-7e8f-42e0-85d2-e1e90434cfb3",
    "af9b60a0-1431-4f62-bc68-3311714a69ad",
};
constexpr int kMbrDynamicType = 0x42;

// Extended partitions, MBR type 0x42 entries and the three listed GPT types are skipped; any other
// partition is taken to hold a volume.
bool CarriesVolume(const StoragePartition& partition) {
    if (partition.Extended || partition.MbrType == kMbrDynamicType) {
        return false;
    }
    return std::none_of(std::begin(kNoVolumeTypes), std::end(kNoVolumeTypes),
                        [&](const char* type) { return partition.TypeGuid == type; });
}

// The names the system shows for the Windows filesystems; others keep libblkid's name.
std::wstring FileSystemName(const StoragePartition& partition) {
    if (partition.FileSystem == "ntfs") {
        return L"NTFS";
    }
    if (partition.FileSystem == "vfat") {
        return partition.FileSystemVersion == "FAT32" ? L"FAT32" : L"FAT";
    }
    if (partition.FileSystem == "exfat") {
        return L"exFAT";
    }
    if (partition.FileSystem == "refs") {
        return L"ReFS";
    }
    return Utf8ToWide(partition.FileSystem);
}

// The volume serial number is the low 32 bits of the filesystem's identifier: the last eight hexadecimal
// digits of its UUID text (the whole serial for FAT "ABCD-1234", the low half of NTFS's 64-bit serial).
std::uint32_t SerialNumber(std::string_view uuid) {
    std::string digits;
    // Scans from the end, keeping hex digits and skipping separators until eight are gathered,
    // each inserted at the front so their order is kept: "ABCD-1234" gives "ABCD1234", that is
    // 0xABCD1234. A UUID with no hex digits gives serial 0.
    for (auto it = uuid.rbegin(); it != uuid.rend() && digits.size() < 8; ++it) {
        if (std::isxdigit(static_cast<unsigned char>(*it))) {
            digits.insert(digits.begin(), *it);
        }
    }
    return digits.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

std::unique_ptr<DiskVolumeInfo> DescribeVolume(const StoragePartition& partition, const DiskVolumeInfo& disk) {
    auto volume = std::make_unique<DiskVolumeInfo>();
    volume->Label = Utf8ToWide(partition.Label);
    // Only an empty label on a recovery-type partition is replaced; a label read from the
    // partition is kept.
    if (volume->Label.empty() && partition.TypeGuid == kWindowsRecoveryType) {
        volume->Label = L"Recovery";
    }
    if (!partition.MountPoints.empty()) {
        volume->MountPath = Utf8ToWide(partition.MountPoints.front());
    }
    volume->VolumeName = Utf8ToWide(partition.Node);
    volume->DiskNumber = disk.DiskNumber;
    volume->SerialNumber = SerialNumber(partition.Uuid);
    volume->FileSystem = FileSystemName(partition);
    volume->Size = RoundVolumeSize(partition.Length);
    volume->Length = partition.Length;
    // Free space that is not known counts as 0, so the whole rounded Size then counts as used.
    volume->Free = partition.FreeBytes.value_or(0);
    volume->StartOffset = partition.Offset;
    // Used comes from the rounded Size and is clamped, so a Free larger than Size gives 0 rather
    // than wrapping around.
    volume->Used = volume->Size - std::min(volume->Free, volume->Size);
    volume->Disk = &disk;
    // An active MBR partition or an EFI system partition marks the volume as holding a boot
    // partition.
    volume->HasBootPartition = partition.Active || partition.TypeGuid == kEfiSystemType;
    volume->HoldsRunningSystem = partition.HoldsRunningSystem || volume->MountPath == Utf8ToWide(kRunningSystemRoot);
    return volume;
}

}  // namespace

std::uint64_t RoundVolumeSize(std::uint64_t length) {
    // Adding one step less than the rounding before dividing makes any remainder round up:
    // 1,000,000,000 bytes gives 477 steps of 2 MiB, 1,000,341,504 bytes, while an exact multiple
    // and 0 stay as they are.
    return (length + kVolumeRounding - 1) / kVolumeRounding * kVolumeRounding;
}

DiskEnumerator::DiskEnumerator() : DiskEnumerator(DefaultStorageSystem()) {}

DiskEnumerator::DiskEnumerator(StorageSystem& storage) {
    for (const StorageDisk& storageDisk : storage.ReadDisks()) {
        auto disk = std::make_unique<DiskVolumeInfo>();
        disk->DevicePath = Utf8ToWide(storageDisk.Node);
        disk->VolumeName = disk->DevicePath;
        disk->DiskNumber = storageDisk.Number;
        disk->IsDisk = true;
        // A disk with no known size is class 3 whatever its removable flag; otherwise removable
        // gives 1 and fixed gives 0.
        disk->MediaClass = !storageDisk.Size ? 3 : storageDisk.Removable ? 1 : 0;
        disk->Style = DiskStyleOf(storageDisk);
        disk->Size = storageDisk.Size.value_or(0);
        disk->Length = disk->Size;
        // The reference is taken before the owning pointer moves into records_; the pointed-to
        // object does not move, so this reference and the Disk pointers given to volumes stay
        // valid as the vector grows.
        DiskVolumeInfo& diskRecord = *disk;
        records_.push_back(std::move(disk));
        // Volumes of removable media are not listed, as for drives of the removable type.
        if (storageDisk.Removable) {
            // The disk record itself stays listed, with VolumeCount 0 and no usage summed.
            continue;
        }
        for (const StoragePartition& partition : storageDisk.Partitions) {
            if (!CarriesVolume(partition)) {
                continue;
            }
            auto volume = DescribeVolume(partition, diskRecord);
            // A disk's flags are the OR of its listed volumes' flags, and its Used and Free are
            // their sums, so unlisted partitions add nothing.
            diskRecord.HasBootPartition = diskRecord.HasBootPartition || volume->HasBootPartition;
            diskRecord.HoldsRunningSystem = diskRecord.HoldsRunningSystem || volume->HoldsRunningSystem;
            diskRecord.Compressed = diskRecord.Compressed || volume->Compressed;
            diskRecord.Used += volume->Used;
            diskRecord.Free += volume->Free;
            ++diskRecord.VolumeCount;
            records_.push_back(std::move(volume));
        }
    }
}
