// The storage access of a Linux machine: candidate disks from /sys/block, partition tables and filesystems
// read with libblkid (the kernel may have no partition-table support), mounts from /proc/self/mountinfo, free
// space from statvfs, partitions without a kernel node reached through loop devices.
#pragma once

#include "vhdlib/StorageSystem.h"

class SysfsStorageSystem : public StorageSystem {
public:
    std::vector<StorageDisk> ReadDisks() override;
    std::optional<StorageDisk> ReadDiskLayout(int number) override;
    std::string DriveRootOf(const std::string& path) override;
    BlockDevice OpenDevice(const std::string& node, BlockDevice::Access access) override;
    std::optional<LoopMapping> MapRange(const std::string& diskNode, std::uint64_t offset, std::uint64_t length,
                                        int& error) override;
    std::optional<LoopMapping> MapRangeReadOnly(const std::string& diskNode, std::uint64_t offset, std::uint64_t length,
                                                int& error) override;
    bool Unmount(const std::string& mountPoint, int& error) override;
    std::vector<std::string> RangeHolders(const std::string& diskNode, std::uint64_t offset,
                                          std::uint64_t length) override;
};
