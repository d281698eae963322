// One file of an open image chain: its handle and its metadata in host order.
#pragma once

#include <cstdint>
#include <string>

#include "vhdlib/BlockAllocationTable.h"
#include "vhdlib/VhdDynamicHeader.h"
#include "vhdlib/VhdFooter.h"

struct ChainFile {
    std::string Path;  // as opened (UTF-8)
    int Handle = -1;
    std::uint64_t FileSize = 0;  // when the metadata was read
    VhdFooter Footer;
    VhdDynamicHeader Header;  // unused for a fixed file
    BlockAllocationTable Table;
    // Stored blocks of images from other tools hold this many 512 KiB blocks each (1 for the backup server's
    // images), behind a sector bitmap of BitmapBytes bytes.
    std::uint32_t BlockRatio = 1;
    std::uint32_t BitmapBytes = kVhdBitmapSize;

    // 512 KiB blocks that the table covers.
    std::uint64_t BlockCount() const { return std::uint64_t{Header.MaxTableEntries} * BlockRatio; }
    // True when the table has a used entry for the stored block that holds 512 KiB block `block`.
    bool StoresBlock(std::uint64_t block) const {
        return block < BlockCount() && Table.IsUsed(static_cast<std::uint32_t>(block / BlockRatio));
    }

    std::uint64_t TableBytes() const { return Table.TableBytes(); }
};
