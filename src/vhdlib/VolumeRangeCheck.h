// Whether a range of a virtual disk may be restored as one volume. The range must be made of whole 512-byte
// sectors, lie inside the virtual disk, and, when the image holds a partition table, be exactly one of its
// partitions: a range typed in the wrong unit (sectors for bytes) would otherwise write the image's table area
// or a neighbour's data over the target volume.
#pragma once

#include <cstdint>
#include <string>

#include "vhdlib/CVHDFile.h"

// Why `length` bytes from byte `offset` of the open chain `image` may not be restored onto a volume, for the
// operator; empty when they may. Raises what reading the image's partition table raises.
std::string CheckVolumeRange(CVHDFile& image, std::uint64_t offset, std::uint64_t length);
