// The partition table written inside a virtual disk. libblkid reads it from a sparse in-memory copy of the
// image's table sectors: the first and the last MiB (MBR, primary and backup GPT) and the chain of extended
// boot records that lists an MBR disk's logical partitions.
#pragma once

#include <vector>

#include "vhdlib/CVHDFile.h"
#include "vhdlib/StorageSystem.h"

struct ImagePartitionTable {
    PartitionStyle Style = PartitionStyle::None;  // None: the image holds no MBR or GPT table
    std::vector<StoragePartition> Partitions;     // in table order, without nodes
};

// Reads the table of the open chain `image`. Raises what the chain's reads raise; CreateFileError when no
// in-memory copy can be made.
ImagePartitionTable ReadImagePartitionTable(CVHDFile& image);
