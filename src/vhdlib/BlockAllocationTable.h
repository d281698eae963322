// The block allocation table in host order: one entry per block, the sector number of the block's sector bitmap
// or kVhdUnusedEntry. On disk it occupies the entry count x 4 bytes rounded up to a whole sector, the padding
// written as 0xFF bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "vhdlib/VhdConstants.h"

class BlockAllocationTable {
public:
    // Bytes the table occupies on disk for `entryCount` entries.
    static std::uint64_t ByteSize(std::uint32_t entryCount);

    BlockAllocationTable() = default;
    // A table of `entryCount` unused entries.
    explicit BlockAllocationTable(std::uint32_t entryCount) : entries_(entryCount, kVhdUnusedEntry) {}

    // From ByteSize(entryCount) big-endian bytes.
    static BlockAllocationTable Decode(const std::uint8_t* bytes, std::uint32_t entryCount);
    // ByteSize(EntryCount()) bytes; the padding after the last entry is 0xFF.
    std::vector<std::uint8_t> Encode() const;

    std::uint32_t EntryCount() const { return static_cast<std::uint32_t>(entries_.size()); }
    std::uint64_t TableBytes() const { return ByteSize(EntryCount()); }
    std::uint32_t Entry(std::uint32_t block) const { return entries_[block]; }
    void SetEntry(std::uint32_t block, std::uint32_t sector) { entries_[block] = sector; }
    bool IsUsed(std::uint32_t block) const { return block < entries_.size() && entries_[block] != kVhdUnusedEntry; }
    // Number of entries that point at a stored block.
    std::uint32_t UsedCount() const;

private:
    std::vector<std::uint32_t> entries_;
};
