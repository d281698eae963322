// The metadata of a newly created image: the values this system writes into the footer, the dynamic-disk
// header and the table of a new image. Used by CVHDFile::Create and by the image writer.
#pragma once

#include <cstdint>
#include <vector>

#include "vhdlib/BlockAllocationTable.h"
#include "vhdlib/VhdDynamicHeader.h"
#include "vhdlib/VhdFooter.h"

// Number of 512 KiB blocks that cover `size` bytes.
std::uint32_t BlockCountForSize(std::uint64_t size);

// Seconds since 2000-01-01 00:00:00 UTC.
std::uint32_t VhdTimeStampNow();

// A footer for a new image of `size` bytes: fixed (Data Offset all ones) or dynamic/differencing (Data Offset
// 512), with a fresh Unique Id, CreatedMarker 1 and no compression, cipher or password digest.
VhdFooter NewImageFooter(std::uint64_t size, VhdDiskType type);

// A header for a new dynamic image of `size` bytes: table at 1536, 512 KiB blocks, no parent.
VhdDynamicHeader NewDynamicHeader(std::uint64_t size);

// The bytes written at offset 0 when a dynamic image is created: the footer copy, the header, the table, and
// the footer again right after the table (where the first block will later be placed).
std::vector<std::uint8_t> NewDynamicImageBytes(VhdFooter& footer, VhdDynamicHeader& header,
                                               const BlockAllocationTable& table);
