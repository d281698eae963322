/*
 * Builds the StorageDisk list from sysfs, libblkid probes and the mount table. ReadDisks lists the
 * candidate disks and opens each read-only. It reads each disk's partition table, or else takes
 * the kernel's partitions or one whole-disk entry. It then ties kernel nodes and offset loop
 * devices to table entries by start offset, probes filesystems, and adds mounts, free space and
 * whether the running system rests on each partition. Disk numbers are indices into the
 * strverscmp-sorted candidate list, and ReadDiskLayout lists candidates again, so a number names
 * the same disk only while /sys/block is unchanged. RangeHolders gathers every device that reaches
 * a byte range before asking DeviceHolders about each.
 */
#include "vhdlib/SysfsStorageSystem.h"

#include <blkid/blkid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/MountTable.h"
#include "vhdlib/DeviceHolders.h"
#include "vhdlib/PartitionTableProbe.h"
#include "vhdlib/SysfsFiles.h"

namespace fs = std::filesystem;

namespace {

// The sysfs "start" and "size" attributes read below also count 512-byte units, whatever the
// device's own sector size.
constexpr std::uint64_t kSector = 512;  // libblkid gives partition positions in 512-byte sectors

// One mount table entry. Root "/" marks a mount of the filesystem's whole tree and anything else a
// folder of it, which is how MountsOf orders them. Device stays 0 for sources that are no /dev
// node.
struct Mount {
    dev_t Device = 0;
    std::string Root;
    std::string MountPoint;
    std::string Source;
    std::string Type;
};

// The mounts of this machine with the device each one's source names (0 for sources that are no device node).
std::vector<Mount> ReadMounts() {
    std::vector<Mount> mounts;
    const MountTable table = MountTable::Current();
    for (const MountEntry& entry : table.Entries()) {
        // Only sources under /dev/ are stat'ed, so pseudo filesystems get Device 0 and never match
        // a partition.
        const dev_t device = entry.Source.starts_with("/dev/") ? NodeDevice(entry.Source) : 0;
        mounts.push_back({device, entry.Root, entry.MountPoint, entry.Source, entry.FileSystemType});
    }
    return mounts;
}

// The mounts of the filesystem on device `device`, whole-filesystem mounts before bind mounts of folders.
std::vector<const Mount*> MountsOf(dev_t device, const std::vector<Mount>& mounts) {
    std::vector<const Mount*> whole;
    std::vector<const Mount*> folders;
    // Device 0 means unknown. Returning early keeps it from matching every mount whose source is
    // no device node.
    if (device == 0) {
        return whole;
    }
    for (const Mount& m : mounts) {
        if (m.Device == device) {
            (m.Root == "/" ? whole : folders).push_back(&m);
        }
    }
    // Folder mounts go after whole mounts, so MountPoints.front(), which ReadDisks passes to
    // statvfs, is a whole-filesystem mount whenever there is one.
    whole.insert(whole.end(), folders.begin(), folders.end());
    return whole;
}

std::vector<std::string> MountPointsOf(dev_t device, const std::vector<Mount>& mounts) {
    std::vector<std::string> points;
    for (const Mount* m : MountsOf(device, mounts)) {
        points.push_back(m->MountPoint);
    }
    return points;
}

bool IsCandidateDiskName(const std::string& name) {
    auto startsWith = [&](const char* prefix) { return name.starts_with(prefix); };
    if (startsWith("sd") || startsWith("vd") || startsWith("xvd")) {
        return true;
    }
    if (startsWith("nvme")) {
        // "nvme0n1" has an 'n' after the prefix, but the controller name "nvme0" has none, so it
        // is left out.
        return name.find('n', 4) != std::string::npos;
    }
    if (startsWith("mmcblk")) {
        // Leaves out the eMMC "boot" and "rpmb" areas that the kernel lists as devices of their
        // own.
        return name.find("boot") == std::string::npos && name.find("rpmb") == std::string::npos;
    }
    return false;
}

struct Candidate {
    std::string Name;
    dev_t Device = 0;
};

// /sys/block entries that are whole disks, sorted by name. Loop devices count when they have a backing file
// and start at its beginning; a loop device with an offset is a partition mapping, not a disk.
std::vector<Candidate> ListCandidates() {
    std::vector<Candidate> candidates;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
        const std::string name = entry.path().filename().string();
        bool candidate = IsCandidateDiskName(name);
        if (name.starts_with("loop")) {
            // For loop names this replaces the name rule: the device must be attached
            // (backing_file exists) and map its file from offset 0.
            candidate = fs::exists(entry.path() / "loop" / "backing_file") &&
                        ReadSysfsNumber(entry.path() / "loop" / "offset") == 0;
        }
        if (candidate) {
            candidates.push_back({name, ReadSysfsDevice(entry.path() / "dev")});
        }
    }
    // Orders digit runs by value, so "loop2" comes before "loop10". The index in this order
    // becomes StorageDisk::Number.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return ::strverscmp(a.Name.c_str(), b.Name.c_str()) < 0; });
    return candidates;
}

std::string PartitionNodeName(const std::string& diskName, int number) {
    // "sda" with 2 gives "/dev/sda2"; "nvme0n1" with 2 gives "/dev/nvme0n1p2".
    const bool digit = !diskName.empty() && std::isdigit(static_cast<unsigned char>(diskName.back()));
    return "/dev/" + diskName + (digit ? "p" : "") + std::to_string(number);
}

// Probe owns a blkid_probe and frees it on every return path of ProbeFileSystem.
struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

// Each Node gets the name the kernel would give. AddKernelPartitionNodes later replaces it with
// the real node when one starts at the same offset.
void ReadPartitionTable(StorageDisk& disk, int fd) {
    disk.Style = ProbePartitionTable(fd, disk.Partitions);
    for (StoragePartition& partition : disk.Partitions) {
        partition.Node = PartitionNodeName(disk.Name, partition.Number);
    }
}

std::string LookupValue(blkid_probe probe, const char* name) {
    const char* value = nullptr;
    // A missing value or a null pointer gives an empty string.
    if (blkid_probe_lookup_value(probe, name, &value, nullptr) != 0 || value == nullptr) {
        return {};
    }
    return value;
}

// Probes the filesystem in `length` bytes from `offset` of the open disk (0 = to the end).
bool ProbeFileSystem(StoragePartition& partition, int fd, std::uint64_t offset, std::uint64_t length) {
    Probe probe(blkid_new_probe());
    // Setting the device with offset and length limits the probe to the partition's bytes; length
    // 0 reaches to the end of the device.
    if (!probe || blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                                         static_cast<blkid_loff_t>(length)) != 0) {
        return false;
    }
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(
        probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    // Partition probing is off, so a nested partition table is not reported in place of a
    // filesystem.
    blkid_probe_enable_partitions(probe.get(), 0);
    // blkid_do_safeprobe returns non-zero when nothing is found, when superblocks conflict, or on
    // error; the partition's fields then stay untouched.
    if (blkid_do_safeprobe(probe.get()) != 0) {
        return false;
    }
    partition.FileSystem = LookupValue(probe.get(), "TYPE");
    partition.Label = LookupValue(probe.get(), "LABEL");
    partition.Uuid = LookupValue(probe.get(), "UUID");
    partition.FileSystemVersion = LookupValue(probe.get(), "VERSION");
    // Label, UUID or version alone, without a TYPE, does not count as a filesystem.
    return !partition.FileSystem.empty();
}

// Kernel partition nodes of the disk (sysfs sub-folders with a `partition` file), matched to the table by start
// offset. Without a table read (the disk could not be opened) the kernel's partitions are taken as they are.
void AddKernelPartitionNodes(StorageDisk& disk, bool tableRead) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path("/sys/block") / disk.Name, ec)) {
        if (!fs::exists(entry.path() / "partition")) {
            continue;
        }
        // "start" counts 512-byte units: a start of 2048 gives offset 1048576.
        const std::uint64_t start = ReadSysfsNumber(entry.path() / "start") * kSector;
        const std::string node = "/dev/" + entry.path().filename().string();
        // With no table read, each kernel partition becomes an entry of its own, and Style stays
        // None.
        if (!tableRead) {
            StoragePartition partition;
            partition.Number = static_cast<int>(ReadSysfsNumber(entry.path() / "partition"));
            partition.Offset = start;
            partition.Length = ReadSysfsNumber(entry.path() / "size") * kSector;
            partition.Node = node;
            partition.Aliases.push_back(node);
            disk.Partitions.push_back(std::move(partition));
            continue;
        }
        // Matching is by start offset only, so every table entry at that offset gets this node as
        // an alias.
        for (StoragePartition& partition : disk.Partitions) {
            if (partition.Offset == start) {
                partition.Node = node;
                partition.Aliases.push_back(node);
            }
        }
    }
}

struct LoopMap {
    std::string Node;
    LoopStatus Status;
};

// Attached loop devices; with `partitionsOnly`, those attached with an offset: the partition mappings.
std::vector<LoopMap> ListLoops(bool partitionsOnly) {
    std::vector<LoopMap> loops;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("loop") || !fs::exists(entry.path() / "loop" / "backing_file") ||
            (partitionsOnly && ReadSysfsNumber(entry.path() / "loop" / "offset") == 0)) {
            continue;
        }
        const std::string node = "/dev/" + name;
        if (auto status = ReadLoopStatus(node)) {
            loops.push_back({node, *status});
        }
    }
    return loops;
}

// A loop device over the disk's node, or over the same file as the loop device that is the disk, with an
// offset, is a partition of that disk.
void AddLoopAliases(StorageDisk& disk, dev_t diskDevice, const std::vector<LoopMap>& loops,
                    const std::vector<Mount>& mounts) {
    std::optional<LoopStatus> diskLoop;
    if (disk.Name.starts_with("loop")) {
        // When the disk is itself a loop device, its status names the file it reads. Offset loops
        // over that same file are partitions of this disk.
        diskLoop = ReadLoopStatus(disk.Node);
    }
    for (const LoopMap& loop : loops) {
        // BackingRdevice is non-zero only for a loop over a device node, and it must equal the
        // disk's device number.
        const bool overNode = loop.Status.BackingRdevice != 0 && loop.Status.BackingRdevice == diskDevice;
        // overFile needs the disk's loop to read a regular file (BackingRdevice 0), and the other
        // loop to read the same device and inode.
        const bool overFile = diskLoop && diskLoop->BackingRdevice == 0 &&
                              loop.Status.BackingDevice == diskLoop->BackingDevice &&
                              loop.Status.BackingInode == diskLoop->BackingInode;
        if (!overNode && !overFile) {
            continue;
        }
        // A loop at a partition's exact offset becomes that partition's alias. Any other offset
        // gives a range the table does not describe, and its mounts are kept as
        // ForeignMountPoints.
        auto partition = std::find_if(disk.Partitions.begin(), disk.Partitions.end(),
                                      [&](const StoragePartition& p) { return p.Offset == loop.Status.Offset; });
        if (partition != disk.Partitions.end()) {
            partition->Aliases.push_back(loop.Node);
        } else {
            for (const std::string& mountPoint : MountPointsOf(NodeDevice(loop.Node), mounts)) {
                disk.ForeignMountPoints.push_back(mountPoint);
            }
        }
    }
}

// True when a device the running system rests on is one of the partition's nodes, or a range of its disk that
// overlaps the partition.
bool HoldsRunningSystem(const StoragePartition& partition, dev_t diskDevice, const std::vector<DeviceRange>& system) {
    // A system device matches in two ways: it is the disk with an overlapping range, or it is the
    // device of one of the partition's aliases.
    return std::any_of(system.begin(), system.end(), [&](const DeviceRange& range) {
        return (range.Device == diskDevice && range.Overlaps(partition.Offset, partition.Length)) ||
               std::any_of(partition.Aliases.begin(), partition.Aliases.end(),
                           [&](const std::string& alias) { return NodeDevice(alias) == range.Device; });
    });
}

// Opens candidate `number` and reads its size, media and partition table. A disk this process may not open
// (a sandbox's device rules) is still described from sysfs, so that the disk holding the running system is
// listed as such; its partition table is then the kernel's view.
StorageDisk OpenDisk(const Candidate& candidate, int number, BlockDevice& device) {
    StorageDisk disk;
    disk.Number = number;
    disk.Name = candidate.Name;
    disk.Node = "/dev/" + candidate.Name;
    disk.Removable = ReadSysfsNumber(fs::path("/sys/block") / candidate.Name / "removable") != 0;
    // Opened read-only and handed back to the caller, so its descriptor stays usable for
    // filesystem probes after this returns.
    device = BlockDevice(disk.Node, BlockDevice::Access::Read);
    disk.Unreadable = !device.IsOpen();
    if (device.IsOpen()) {
        disk.Size = device.Size();
        ReadPartitionTable(disk, device.Fd());
    } else if (fs::exists(fs::path("/sys/block") / candidate.Name / "size")) {
        disk.Size = ReadSysfsNumber(fs::path("/sys/block") / candidate.Name / "size") * kSector;
    }
    return disk;
}

}  // namespace

std::vector<StorageDisk> SysfsStorageSystem::ReadDisks() {
    const std::vector<Candidate> candidates = ListCandidates();
    const std::vector<Mount> mounts = ReadMounts();
    // Only loops with an offset are gathered, because offset-0 loops over a file are candidate
    // disks themselves.
    const std::vector<LoopMap> loops = ListLoops(true);
    const std::vector<DeviceRange> runningSystem = RunningSystemDevices();
    std::vector<StorageDisk> disks;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Lives for one loop pass, so each disk is probed through its own descriptor.
        BlockDevice device;
        StorageDisk disk = OpenDisk(candidates[i], static_cast<int>(i), device);
        // No table was read, either because the disk is unreadable or because it has no table, so
        // the kernel's partitions are taken instead.
        if (disk.Style == PartitionStyle::None) {
            AddKernelPartitionNodes(disk, false);
        }
        // Still no partitions: the whole disk becomes one entry, but only if a filesystem is found
        // on it or its node is mounted. An example is a loop device over an ext4 image file.
        if (disk.Style == PartitionStyle::None && disk.Partitions.empty()) {
            StoragePartition whole;
            const bool probed = device.IsOpen() && ProbeFileSystem(whole, device.Fd(), 0, 0);
            if (probed || !MountsOf(candidates[i].Device, mounts).empty()) {
                whole.Length = disk.Size.value_or(0);
                whole.Node = disk.Node;
                whole.Aliases.push_back(disk.Node);
                disk.Partitions.push_back(std::move(whole));
            }
        } else if (disk.Style != PartitionStyle::None) {
            AddKernelPartitionNodes(disk, true);
            AddLoopAliases(disk, candidates[i].Device, loops, mounts);
            for (StoragePartition& partition : disk.Partitions) {
                // An extended partition is only a container of logical partitions, so it is not
                // probed.
                if (!partition.Extended) {
                    ProbeFileSystem(partition, device.Fd(), partition.Offset, partition.Length);
                }
            }
        }
        for (StoragePartition& partition : disk.Partitions) {
            for (const std::string& alias : partition.Aliases) {
                // Mounts are gathered from every alias, so a partition mounted through a loop
                // device still shows its mount point.
                for (const Mount* mount : MountsOf(NodeDevice(alias), mounts)) {
                    partition.MountPoints.push_back(mount->MountPoint);
                    if (partition.FileSystem.empty()) {
                        partition.FileSystem = mount->Type;  // known from the mount when it could not be probed
                    }
                }
            }
            partition.HoldsRunningSystem = HoldsRunningSystem(partition, candidates[i].Device, runningSystem);
            struct statvfs st {};
            if (!partition.MountPoints.empty() && ::statvfs(partition.MountPoints.front().c_str(), &st) == 0) {
                // f_bfree includes blocks reserved for the superuser (unlike f_bavail), measured
                // in f_frsize units.
                partition.FreeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
            }
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

std::optional<StorageDisk> SysfsStorageSystem::ReadDiskLayout(int number) {
    // Lists the candidates again, so `number` means the same disk as in ReadDisks only if
    // /sys/block has not changed in between.
    const std::vector<Candidate> candidates = ListCandidates();
    if (number < 0 || static_cast<std::size_t>(number) >= candidates.size()) {
        return std::nullopt;
    }
    BlockDevice device;
    StorageDisk disk = OpenDisk(candidates[static_cast<std::size_t>(number)], number, device);
    // OpenDisk still describes an unreadable disk from sysfs, but a layout without the disk's own
    // table is refused here.
    if (!device.IsOpen()) {
        return std::nullopt;
    }
    return disk;
}

std::string SysfsStorageSystem::DriveRootOf(const std::string& path) {
    return MountTable::Current().DriveRoot(path);
}

BlockDevice SysfsStorageSystem::OpenDevice(const std::string& node, BlockDevice::Access access) {
    return BlockDevice(node, access);
}

std::optional<LoopMapping> SysfsStorageSystem::MapRange(const std::string& diskNode, std::uint64_t offset,
                                                        std::uint64_t length, int& error) {
    return LoopMapping::Attach(diskNode, offset, length, false, error);
}

std::optional<LoopMapping> SysfsStorageSystem::MapRangeReadOnly(const std::string& diskNode, std::uint64_t offset,
                                                                std::uint64_t length, int& error) {
    return LoopMapping::Attach(diskNode, offset, length, true, error);
}

bool SysfsStorageSystem::Unmount(const std::string& mountPoint, int& error) {
    // Flags 0 means no MNT_DETACH, so a busy filesystem fails with EBUSY and stays mounted.
    if (::umount2(mountPoint.c_str(), 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

std::vector<std::string> SysfsStorageSystem::RangeHolders(const std::string& diskNode, std::uint64_t offset,
                                                          std::uint64_t length) {
    const dev_t disk = NodeDevice(diskNode);
    // The disk itself reaches every range, so it is always asked.
    std::vector<dev_t> devices{disk};
    // The kernel's partition nodes of the disk within the range.
    std::error_code ec;
    // The sysfs folder is found from the node's file name: "/dev/sda" gives /sys/block/sda.
    for (const auto& entry : fs::directory_iterator(fs::path("/sys/block") / fs::path(diskNode).filename(), ec)) {
        if (!fs::exists(entry.path() / "partition")) {
            continue;
        }
        const DeviceRange partition{ReadSysfsDevice(entry.path() / "dev"),
                                    ReadSysfsNumber(entry.path() / "start") * kSector,
                                    ReadSysfsNumber(entry.path() / "size") * kSector};
        if (partition.Overlaps(offset, length)) {
            devices.push_back(partition.Device);
        }
    }
    // Loop devices over the range: over the disk's node, or over the file the disk's own loop device reads. Then
    // loop devices over any of the nodes found, whatever their range.
    const std::optional<LoopStatus> diskLoop = ReadLoopStatus(diskNode);
    const std::vector<LoopMap> loops = ListLoops(false);
    for (const LoopMap& loop : loops) {
        const bool overNode = loop.Status.BackingRdevice != 0 && loop.Status.BackingRdevice == disk;
        const bool overFile = diskLoop && diskLoop->BackingRdevice == 0 && loop.Status.BackingRdevice == 0 &&
                              loop.Status.BackingDevice == diskLoop->BackingDevice &&
                              loop.Status.BackingInode == diskLoop->BackingInode;
        // Device 0 is a placeholder here; only the loop's offset and size limit are used, for the
        // overlap test.
        const DeviceRange mapped{0, loop.Status.Offset, loop.Status.SizeLimit};
        if ((overNode || overFile) && mapped.Overlaps(offset, length)) {
            devices.push_back(NodeDevice(loop.Node));
        }
    }
    // A snapshot, so the second pass looks only at devices the first pass found. It starts after
    // the disk itself, since loops over the whole disk node were already filtered by range above.
    const std::vector<dev_t> reached = devices;
    for (const LoopMap& loop : loops) {
        if (loop.Status.BackingRdevice != 0 &&
            std::find(reached.begin() + 1, reached.end(), loop.Status.BackingRdevice) != reached.end()) {
            devices.push_back(NodeDevice(loop.Node));
        }
    }
    // A device found twice, such as a loop matched in both passes, is asked only once.
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    std::vector<std::string> holders;
    for (const dev_t device : devices) {
        for (std::string& holder : DeviceHolders(device)) {
            // Holders keep the order they were first found in, without repeats.
            if (std::find(holders.begin(), holders.end(), holder) == holders.end()) {
                holders.push_back(std::move(holder));
            }
        }
    }
    return holders;
}

StorageSystem& DefaultStorageSystem() {
    // A function-local static, built on the first call and shared by every caller after that.
    static SysfsStorageSystem system;
    return system;
}
