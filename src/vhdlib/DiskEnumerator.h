// The enumeration of the machine's disks and volumes: constructing it reads everything; the records are in
// order, each disk followed by its listed volumes.
#pragma once

#include <memory>
#include <vector>

#include "vhdlib/DiskVolumeInfo.h"
#include "vhdlib/StorageSystem.h"

class DiskEnumerator {
public:
    DiskEnumerator();
    explicit DiskEnumerator(StorageSystem& storage);

    const std::vector<std::unique_ptr<DiskVolumeInfo>>& Records() const { return records_; }
    // Hands the records to the caller (volume records keep pointing at their disk's record).
    std::vector<std::unique_ptr<DiskVolumeInfo>> TakeRecords() { return std::move(records_); }

private:
    std::vector<std::unique_ptr<DiskVolumeInfo>> records_;
};

// The volume length as the listing shows it: rounded up to a multiple of 2 MiB.
std::uint64_t RoundVolumeSize(std::uint64_t length);
