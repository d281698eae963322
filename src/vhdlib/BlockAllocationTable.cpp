/*
 * Converts the block allocation table between big-endian on-disk bytes and host-order entries.
 * Decode and Encode both walk the entries four bytes at a time, and ByteSize gives the
 * sector-rounded length that both directions use.
 */
#include "vhdlib/BlockAllocationTable.h"

#include <algorithm>

#include "vhdlib/BigEndian.h"

std::uint64_t BlockAllocationTable::ByteSize(std::uint32_t entryCount) {
    const std::uint64_t bytes = std::uint64_t{entryCount} * 4;
    // Rounds up to whole sectors: 200 entries give 800 bytes, which 512-byte sectors round up to
    // 1024.
    return (bytes + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
}

BlockAllocationTable BlockAllocationTable::Decode(const std::uint8_t* bytes, std::uint32_t entryCount) {
    BlockAllocationTable table;
    // `bytes` must hold at least entryCount x 4 bytes; only the entries are read, not the padding.
    table.entries_.resize(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        table.entries_[i] = LoadBe32(bytes + std::size_t{i} * 4);
    }
    return table;
}

std::vector<std::uint8_t> BlockAllocationTable::Encode() const {
    // The buffer is prefilled with 0xFF, so the padding after the last entry needs no second pass.
    std::vector<std::uint8_t> bytes(TableBytes(), 0xFF);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        StoreBe32(bytes.data() + i * 4, entries_[i]);
    }
    return bytes;
}

std::uint32_t BlockAllocationTable::UsedCount() const {
    return static_cast<std::uint32_t>(
        std::count_if(entries_.begin(), entries_.end(), [](std::uint32_t e) { return e != kVhdUnusedEntry; }));
}
