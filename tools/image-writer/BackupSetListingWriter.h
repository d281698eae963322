// The backup-set listing that lies beside the image files: an XML file whose name contains ".sbc", root
// element Larkspur, with the encryption fact, the set's folder name and each disk with its partitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListingPartition {
    std::string FullDirName;
    std::string PartitionName;
    std::uint64_t StartingOffset = 0;
    std::uint64_t VolumeLength = 0;
    std::uint64_t UsedSpace = 0;
};

struct ListingDisk {
    int DiskIndex = 0;
    std::uint64_t VolumeLength = 0;
    std::uint64_t UsedStorageSpace = 0;
    std::vector<ListingPartition> Partitions;
};

// Describes the raw disk file: its size, the bytes of its non-zero blocks, and the partitions of its MBR or GPT
// partition table (none when it has no table). Raises std::runtime_error when the file cannot be read.
ListingDisk DescribeRawDisk(const std::string& rawPath, int diskIndex, const std::string& setName);

// Writes (or updates) `folder`/<setName>.sbc: the Config element with `encryption` ("0" = not encrypted), the
// BmrBackupSet named `setName` and, under its PhysicalServer, `disk`, replacing a disk of the same index that an
// earlier run listed. Returns the listing's path.
std::string WriteBackupSetListing(const std::string& folder, const std::string& setName, const std::string& encryption,
                                  const ListingDisk& disk);
