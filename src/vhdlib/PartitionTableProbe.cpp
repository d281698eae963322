/*
 * Runs a libblkid probe over the open descriptor for partition tables only and maps a "gpt" or
 * "dos" table to a style. Each entry is then appended to `partitions`, with positions turned into
 * bytes and the type fields taken by style. Entries are appended, not replaced. When probing fails
 * or finds another kind of table, it returns None and nothing is added. The probe is freed on
 * every return.
 */
#include "vhdlib/PartitionTableProbe.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

constexpr std::uint64_t kSector = 512;  // libblkid gives partition positions in 512-byte sectors

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

}  // namespace

PartitionStyle ProbePartitionTable(int fd, std::vector<StoragePartition>& partitions) {
    Probe probe(blkid_new_probe());
    // Offset 0 with size 0 probes the whole device.
    if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
        return PartitionStyle::None;
    }
    // Filesystem detection is off, so only partition tables are looked for.
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (list == nullptr) {
        return PartitionStyle::None;
    }
    blkid_parttable table = blkid_partlist_get_table(list);
    const char* type = table != nullptr ? blkid_parttable_get_type(table) : nullptr;
    PartitionStyle style = PartitionStyle::None;
    if (type != nullptr && std::strcmp(type, "gpt") == 0) {
        style = PartitionStyle::Gpt;
    } else if (type != nullptr && std::strcmp(type, "dos") == 0) {
        style = PartitionStyle::Mbr;
    } else {
        return PartitionStyle::None;  // other table kinds (BSD labels, ...) are not the console's business
    }
    // A negative count leaves the loop unrun, so the style comes back with no entries.
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition entry = blkid_partlist_get_partition(list, i);
        StoragePartition partition;
        partition.Number = blkid_partition_get_partno(entry);
        // A start of 2048 sectors becomes an offset of 1048576 bytes.
        partition.Offset = static_cast<std::uint64_t>(blkid_partition_get_start(entry)) * kSector;
        partition.Length = static_cast<std::uint64_t>(blkid_partition_get_size(entry)) * kSector;
        if (style == PartitionStyle::Gpt) {
            const char* guid = blkid_partition_get_type_string(entry);
            partition.TypeGuid = guid != nullptr ? guid : "";
            // Lowered so that the GUID text compares equal regardless of the case libblkid gives.
            std::transform(partition.TypeGuid.begin(), partition.TypeGuid.end(), partition.TypeGuid.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        } else {
            partition.MbrType = blkid_partition_get_type(entry);
            // Bit 0x80 of the MBR boot indicator marks the active partition.
            partition.Active = (blkid_partition_get_flags(entry) & 0x80) != 0;
            partition.Extended = blkid_partition_is_extended(entry) != 0;
        }
        partitions.push_back(std::move(partition));
    }
    return style;
}
