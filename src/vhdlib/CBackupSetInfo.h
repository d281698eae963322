// The backup server's description of a bare-metal backup set (the ".sbc" listing beside the VHD files, and the
// same XML in the server's disk-list answer): encryption, the set's folder name, disks and partitions. Reading
// it also copies the encryption facts and the set's folder name into the recovery context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PartitionListing {
    std::wstring FullDirName;
    std::uint64_t UsedSpace = 0;  // 0 when the listing does not give it
    std::wstring PartitionName;
    std::int32_t AssociatedDisk = 0;
    std::uint64_t StartingOffset = 0;  // byte offset of the partition in its disk image
    std::uint64_t VolumeLength = 0;    // byte length of the partition
};

struct DiskListing {
    std::int32_t DiskIndex = 0;
    std::uint64_t VolumeLength = 0;  // the disk's size
    std::uint64_t UsedStorageSpace = 0;
};

// The listing XML given as text (the server's answer) rather than as a file path.
struct ListingXmlText {
    std::string_view Xml;
};

class CBackupSetInfo {
public:
    std::int32_t Encrypted = 0;
    std::vector<PartitionListing> Partitions;
    std::vector<DiskListing> Disks;

    // File form: appends the listing's partitions to Partitions. False when the file cannot be loaded or parsed
    // or is not a listing.
    bool ReadListingXml(const std::string& filePath);
    // Text form: empties Disks and Partitions, fills both, and logs what it reads.
    bool ReadListingXml(ListingXmlText text);
    // Empties Partitions.
    void Reset();
};
