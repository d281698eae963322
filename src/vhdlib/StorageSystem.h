// The console's access to the machine's storage: which disks there are, their partition tables, the
// filesystems and mounts of their partitions, and the few operations a restore needs on them. The device
// listing and the restore decide with these facts; only the implementation (SysfsStorageSystem: sysfs,
// libblkid, mountinfo, loop devices) talks to the operating system.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/LoopDevice.h"

enum class PartitionStyle { None, Mbr, Gpt };

struct StoragePartition {
    int Number = 0;            // slot in the partition table, from 1
    std::uint64_t Offset = 0;  // bytes from the start of the disk
    std::uint64_t Length = 0;  // bytes
    std::string TypeGuid;      // GPT partition type, lower case; empty on MBR
    int MbrType = 0;           // MBR partition type byte; 0 on GPT
    bool Active = false;       // MBR boot indicator
    bool Extended = false;     // MBR container of logical partitions
    // The partition's device path: the kernel's node when it has one, else the name the kernel would give it
    // (disk name, "p" after a trailing digit, number). A path without a node is reached through a mapping.
    std::string Node;
    // Nodes that exist now and reach exactly this partition: the kernel's node and loop devices over the disk
    // at the partition's offset. Mounts and exclusive opens are checked on each of them.
    std::vector<std::string> Aliases;
    std::string Label;       // filesystem label
    std::string FileSystem;  // libblkid filesystem name ("ntfs", "ext4", ...), empty when unknown
    std::string FileSystemVersion;
    std::string Uuid;
    std::vector<std::string> MountPoints;    // of every alias, in mount order
    std::optional<std::uint64_t> FreeBytes;  // when mounted
    // The running system's root rests on it: mounted at "/", or under a device-mapper, RAID, loop or overlay
    // device that is.
    bool HoldsRunningSystem = false;
};

struct StorageDisk {
    int Number = 0;    // position among the candidate disks, sorted by name
    std::string Name;  // "sda", "loop3"
    std::string Node;  // "/dev/sda"
    std::optional<std::uint64_t> Size;
    bool Removable = false;
    // The disk could not be opened: its partition table, and so its style, are unknown.
    bool Unreadable = false;
    PartitionStyle Style = PartitionStyle::None;
    // In table order. A disk without a partition table whose whole node carries a filesystem gets one entry
    // that covers the disk, reached through the disk's own node.
    std::vector<StoragePartition> Partitions;
    // Mount points of loop devices that map a range of this disk matching no partition of its table.
    std::vector<std::string> ForeignMountPoints;
};

class StorageSystem {
public:
    virtual ~StorageSystem() = default;

    // Every candidate disk with its partitions, filesystems and mounts, in number order. A disk that cannot be
    // opened is listed with Unreadable set and no partition table.
    virtual std::vector<StorageDisk> ReadDisks() = 0;
    // Candidate disk `number` with its partition table only (no filesystem probe, no mounts); none when there
    // is no such disk or it cannot be opened.
    virtual std::optional<StorageDisk> ReadDiskLayout(int number) = 0;
    // The mount point of the filesystem that holds `path` (the longest mount point that is a prefix of it).
    virtual std::string DriveRootOf(const std::string& path) = 0;

    // Opens a disk or partition node for the restore.
    virtual BlockDevice OpenDevice(const std::string& node, BlockDevice::Access access) = 0;
    // Maps `length` bytes of `diskNode` from `offset` as a loop device of this process.
    virtual std::optional<LoopMapping> MapRange(const std::string& diskNode, std::uint64_t offset, std::uint64_t length,
                                                int& error) = 0;
    // The same mapping, read-only, for a look at a partition that must not change it. A storage without loop
    // devices maps nothing.
    virtual std::optional<LoopMapping> MapRangeReadOnly(const std::string& /*diskNode*/, std::uint64_t /*offset*/,
                                                        std::uint64_t /*length*/, int& error) {
        error = ENOTSUP;
        return std::nullopt;
    }
    // Unmounts the filesystem mounted at `mountPoint` (not lazily: a busy filesystem stays mounted).
    virtual bool Unmount(const std::string& mountPoint, int& error) = 0;
    // What holds bytes [offset, offset + length) of disk `diskNode` (length 0: to its end), one text each: swap,
    // RAID and device-mapper devices, mounted filesystems, on any device that reaches into the range (the disk,
    // its partition nodes, loop devices over the range). A storage without such devices has none.
    virtual std::vector<std::string> RangeHolders(const std::string& /*diskNode*/, std::uint64_t /*offset*/,
                                                  std::uint64_t /*length*/) {
        return {};
    }
};

// The implementation on this machine's operating system.
StorageSystem& DefaultStorageSystem();

// The mount point of the running system.
inline constexpr const char* kRunningSystemRoot = "/";
