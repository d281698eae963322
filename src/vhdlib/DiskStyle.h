// The partitioning style of a disk as the device list names it.
#pragma once

#include <cstdint>
#include <string>

#include "vhdlib/StorageSystem.h"

enum DiskStyleCode : std::int32_t {
    DiskStyleBasic = 0,       // MBR
    DiskStyleDynamic = 1,     // MBR whose first entry is of type 0x42
    DiskStyleGpt = 2,         // GPT, or any failure of the test
    DiskStyleGptDynamic = 3,  // GPT whose first entry is a logical-disk-manager partition
    DiskStyleRaw = 4,         // no partition table: blank, or a filesystem on the whole disk
};

// Style of candidate disk `diskNumber`. `partitionCountHint` only sized the layout buffer of the original
// query; the partition table is read whole here.
std::int32_t GetDiskStyle(std::int32_t diskNumber, std::int32_t partitionCountHint);
std::int32_t GetDiskStyle(StorageSystem& storage, std::int32_t diskNumber);
// Style of a disk as an enumeration read it; GPT when its table could not be read.
std::int32_t DiskStyleOf(const StorageDisk& disk);

// " - BASIC", " - DYNAMIC", " - GPT", " - GPT DYNAMIC", " - RAW".
std::wstring DiskStyleSuffix(std::int32_t style);
