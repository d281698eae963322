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

    std::uint64_t TableBytes() const { return Table.TableBytes(); }
};
