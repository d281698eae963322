/*
 * Checks a restore range against the open image: it must be whole sectors, lie inside the virtual
 * disk, and, when a partition table is found, match one non-extended partition exactly. Otherwise
 * it returns text for the operator.
 */
#include "vhdlib/VolumeRangeCheck.h"

#include <algorithm>

#include "vhdlib/ImagePartitionTable.h"

namespace {

std::string RangeText(std::uint64_t offset, std::uint64_t length) {
    return std::to_string(offset) + ":" + std::to_string(length);
}

}  // namespace

std::string CheckVolumeRange(CVHDFile& image, std::uint64_t offset, std::uint64_t length) {
    const std::string range = "The partition range " + RangeText(offset, length);
    // A zero length is refused too. An offset of 1000 fails because 1000 % 512 is 488.
    if (length == 0 || offset % kVhdSectorSize != 0 || length % kVhdSectorSize != 0) {
        return range + " is not made of whole 512-byte sectors.";
    }
    const std::uint64_t size = image.Footer().CurrentSize;
    // Comparing against size - offset after checking offset > size keeps offset + length from
    // overflowing.
    if (offset > size || length > size - offset) {
        return range + " runs past the end of the image (" + std::to_string(size) + " bytes).";
    }
    const ImagePartitionTable table = ReadImagePartitionTable(image);
    if (table.Style == PartitionStyle::None) {
        return {};
    }
    std::string partitions;
    for (const StoragePartition& partition : table.Partitions) {
        // Extended container entries are neither matched nor listed.
        if (partition.Extended) {
            continue;
        }
        if (partition.Offset == offset && partition.Length == length) {
            return {};
        }
        // Builds the list as " a:b, c:d" for the message.
        partitions += (partitions.empty() ? " " : ", ") + RangeText(partition.Offset, partition.Length);
    }
    return range + " is not a partition of the image (OFFSET:LENGTH in bytes)." +
           (partitions.empty() ? std::string(" It has none.") : " Its partitions:" + partitions + ".");
}
