// The partition table of an open disk, disk image or image copy, read with libblkid. Only MBR and GPT tables
// count; a device with another table kind, or none, has style None and no entries.
#pragma once

#include <vector>

#include "vhdlib/StorageSystem.h"

// The table's style; its entries, in table order, go to `partitions` with their number, offset, length and
// type (GPT type GUID in lower case, or MBR type byte, boot indicator and extended flag). Nodes are left empty.
PartitionStyle ProbePartitionTable(int fd, std::vector<StoragePartition>& partitions);
