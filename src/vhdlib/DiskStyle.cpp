/*
 * Classifies a disk's partitioning from a layout read through StorageSystem. A layout that is
 * missing or marked unreadable counts as GPT, and DiskStyleSuffix turns the resulting code into
 * the listing's suffix text.
 */
#include "vhdlib/DiskStyle.h"

namespace {

constexpr const char* kLdmMetadataType = "5808c8aa-7e8f-42e0-85d2-e1e90434cfb3";
constexpr const char* kLdmDataType = "af9b60a0-1431-4f62-bc68-3311714a69ad";
constexpr int kMbrDynamicType = 0x42;

}  // namespace

// The hint is ignored; the layout is read whole from the default storage system.
std::int32_t GetDiskStyle(std::int32_t diskNumber, std::int32_t /*partitionCountHint*/) {
    return GetDiskStyle(DefaultStorageSystem(), diskNumber);
}

std::int32_t GetDiskStyle(StorageSystem& storage, std::int32_t diskNumber) {
    const std::optional<StorageDisk> disk = storage.ReadDiskLayout(diskNumber);
    return disk ? DiskStyleOf(*disk) : DiskStyleGpt;
}

std::int32_t DiskStyleOf(const StorageDisk& disk) {
    if (disk.Unreadable) {
        return DiskStyleGpt;
    }
    switch (disk.Style) {
        case PartitionStyle::Mbr: {
            // An MBR table always has its four primary slots; only slot 1 decides, and an empty slot is basic.
            const bool dynamic = !disk.Partitions.empty() && disk.Partitions.front().Number == 1 &&
                                 disk.Partitions.front().MbrType == kMbrDynamicType;
            return dynamic ? DiskStyleDynamic : DiskStyleBasic;
        }
        case PartitionStyle::Gpt: {
            if (disk.Partitions.empty()) {
                return DiskStyleGpt;
            }
            const std::string& type = disk.Partitions.front().TypeGuid;
            // Only the first GPT entry's type is compared against the two LDM types; later entries
            // do not affect the style.
            return type == kLdmMetadataType || type == kLdmDataType ? DiskStyleGptDynamic : DiskStyleGpt;
        }
        case PartitionStyle::None:
            return DiskStyleRaw;
    }
    // Reached only for a Style value outside the three enumerated cases.
    return DiskStyleGpt;
}

std::wstring DiskStyleSuffix(std::int32_t style) {
    switch (style) {
        case DiskStyleBasic:
            return L" - BASIC";
        case DiskStyleDynamic:
            return L" - DYNAMIC";
        case DiskStyleGptDynamic:
            return L" - GPT DYNAMIC";
        case DiskStyleRaw:
            return L" - RAW";
        // Code 2 and any code not listed read as GPT.
        default:
            return L" - GPT";
    }
}
