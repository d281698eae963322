/*
 * Both factories list the machine's disks through StorageSystem and check the target against them.
 * Each check refuses through Refuse, which logs and raises, so the first failing check ends the
 * open. Only once the checks pass is the device opened. Disk, size, offset and aliases are
 * recorded at open. The volume operations then use them: CurrentMountPoints reads the listing
 * afresh, and LockVolume, LockDismountedVolume, DismountVolume and UnlockVolume act on the claims_
 * they produce.
 */
#include "vhdlib/RestoreTargetDevice.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"

namespace {

constexpr std::uint64_t kLeadingTableSectors = 34;   // MBR, GPT header and entries
constexpr std::uint64_t kTrailingTableSectors = 33;  // backup GPT entries and header

// snprintf truncates a result longer than kMaxMessageLength, keeping the message within the
// exception's limit.
std::string Format(const char* format, const std::string& path) {
    char text[CCodeException::kMaxMessageLength + 1];
    std::snprintf(text, sizeof text, format, path.c_str());
    return text;
}

// Gives "a, b, c" for three holders and an empty text for none.
std::string JoinHolders(const std::vector<std::string>& holders) {
    std::string text;
    for (const std::string& holder : holders) {
        text += (text.empty() ? "" : ", ") + holder;
    }
    return text;
}

struct Located {
    const StorageDisk* Disk = nullptr;
    const StoragePartition* Partition = nullptr;
};

// Two different paths count as one node when both open and report the same nonzero device number,
// so a link or another name of the node matches.
bool SameNode(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    BlockDevice first(a, BlockDevice::Access::Read);
    BlockDevice second(b, BlockDevice::Access::Read);
    return first.IsOpen() && second.IsOpen() && first.DeviceNumber() != 0 &&
           first.DeviceNumber() == second.DeviceNumber();
}

// Returns the first partition whose node is `path` or any of whose aliases reaches the same
// device. The pointers point into `disks`, so they hold only while that vector lives.
Located FindPartition(const std::vector<StorageDisk>& disks, const std::string& path) {
    for (const StorageDisk& disk : disks) {
        for (const StoragePartition& partition : disk.Partitions) {
            if (partition.Node == path || std::any_of(partition.Aliases.begin(), partition.Aliases.end(),
                                                      [&](const std::string& a) { return SameNode(a, path); })) {
                return {&disk, &partition};
            }
        }
    }
    return {};
}

}  // namespace

RestoreTargetDevice::RestoreTargetDevice(StorageSystem& storage, std::string path, std::string message)
    : storage_(&storage), path_(std::move(path)), openFailedText_(std::move(message)) {}

RestoreTargetDevice::RestoreTargetDevice(RestoreTargetDevice&&) noexcept = default;
RestoreTargetDevice& RestoreTargetDevice::operator=(RestoreTargetDevice&&) noexcept = default;
RestoreTargetDevice::~RestoreTargetDevice() {
    // The claims and the device go before the mapping, whose last close detaches it.
    claims_.clear();
    device_.reset();
    mapping_.reset();
}

void RestoreTargetDevice::Refuse(const std::string& reason) const {
    LOG_SCOPE("RestoreTargetDevice::Refuse");
    const std::string message = reason.empty() ? openFailedText_ : openFailedText_ + " " + reason;
    LogError(message);
    RAISE_CODE_EXCEPTION(CCodeException::TargetOpenError, 0, "%s", message.c_str());
}

RestoreTargetDevice RestoreTargetDevice::OpenDisk(StorageSystem& storage, const std::string& path,
                                                  const char* openFailedMessage) {
    RestoreTargetDevice target(storage, path, Format(openFailedMessage, path));
    const std::vector<StorageDisk> disks = storage.ReadDisks();
    const auto disk = std::find_if(disks.begin(), disks.end(), [&](const StorageDisk& d) { return d.Node == path; });
    if (disk == disks.end()) {
        target.Refuse("It is not a disk of this machine.");
    }
    for (const StoragePartition& partition : disk->Partitions) {
        if (partition.HoldsRunningSystem) {
            target.Refuse("The disk holds the running system.");
        }
        // Any mount point of any partition refuses the disk; the root gets the running-system
        // reason instead.
        for (const std::string& mountPoint : partition.MountPoints) {
            target.Refuse(mountPoint == kRunningSystemRoot ? "The disk holds the running system."
                                                           : "A volume of the disk is mounted at " + mountPoint + ".");
        }
    }
    if (!disk->ForeignMountPoints.empty()) {
        target.Refuse("A part of the disk is mounted at " + disk->ForeignMountPoints.front() + ".");
    }
    if (const std::vector<std::string> holders = storage.RangeHolders(disk->Node, 0, 0); !holders.empty()) {
        target.Refuse("The disk is in use by " + JoinHolders(holders) + ".");
    }
    target.diskNode_ = disk->Node;
    // An unknown size becomes 0, which makes DeleteDriveLayout skip the trailing sectors.
    target.size_ = disk->Size.value_or(0);
    // Opened exclusively only after every check has passed.
    target.device_ = std::make_unique<BlockDevice>(storage.OpenDevice(path, BlockDevice::Access::ReadWriteExclusive));
    if (!target.device_->IsOpen()) {
        target.Refuse(std::string("The disk is in use: ") + std::strerror(target.device_->Error()) + ".");
    }
    return target;
}

RestoreTargetDevice RestoreTargetDevice::OpenVolume(StorageSystem& storage, const std::string& path,
                                                    const char* openFailedMessage) {
    RestoreTargetDevice target(storage, path, Format(openFailedMessage, path));
    const std::vector<StorageDisk> disks = storage.ReadDisks();
    const Located found = FindPartition(disks, path);
    if (found.Partition == nullptr) {
        target.Refuse("It is not a volume of this machine.");
    }
    const StoragePartition& partition = *found.Partition;
    if (partition.HoldsRunningSystem || std::find(partition.MountPoints.begin(), partition.MountPoints.end(),
                                                  kRunningSystemRoot) != partition.MountPoints.end()) {
        target.Refuse("The volume holds the running system.");
    }
    // The disk node and the partition's offset and length are kept, so that CurrentMountPoints and
    // RangeHolders can find the partition again later.
    target.diskNode_ = found.Disk->Node;
    target.offset_ = partition.Offset;
    target.size_ = partition.Length;
    target.aliases_ = partition.Aliases;
    std::string node = partition.Node;
    if (std::find(partition.Aliases.begin(), partition.Aliases.end(), partition.Node) == partition.Aliases.end()) {
        // No node of the kernel: a loop device of our own over exactly the partition's range, so no write can
        // leave it.
        int error = 0;
        std::optional<LoopMapping> mapping =
            storage.MapRange(target.diskNode_, partition.Offset, partition.Length, error);
        if (!mapping) {
            target.Refuse(std::string("The partition cannot be mapped: ") + std::strerror(error) + ".");
        }
        target.mapping_ = std::make_unique<LoopMapping>(std::move(*mapping));
        node = target.mapping_->Node();
    }
    // Opened without an exclusive claim; LockVolume takes those separately.
    target.device_ = std::make_unique<BlockDevice>(storage.OpenDevice(node, BlockDevice::Access::ReadWrite));
    if (!target.device_->IsOpen()) {
        target.Refuse(std::string("The volume cannot be opened: ") + std::strerror(target.device_->Error()) + ".");
    }
    return target;
}

void RestoreTargetDevice::DeleteDriveLayout() {
    // With 512-byte sectors, 17408 zero bytes go at offset 0, and 16896 bytes at size - 16896 when
    // the size is at least 34304.
    const std::uint64_t sector = device_->LogicalSectorSize();
    const std::vector<char> zeros(kLeadingTableSectors * sector, 0);
    device_->WriteAt(zeros.data(), kLeadingTableSectors * sector, 0);
    // Without this test a small or unknown size would give an offset below zero.
    if (size_ >= (kLeadingTableSectors + kTrailingTableSectors) * sector) {
        device_->WriteAt(zeros.data(), kTrailingTableSectors * sector, size_ - kTrailingTableSectors * sector);
    }
    device_->Flush();
    device_->RereadPartitionTable();
}

void RestoreTargetDevice::UpdateProperties() {
    device_->RereadPartitionTable();
}

std::vector<std::string> RestoreTargetDevice::CurrentMountPoints() const {
    // The partition is matched by its disk and start offset, and the listing is read afresh on
    // each call. It is empty when the partition is no longer listed.
    const std::vector<StorageDisk> disks = storage_->ReadDisks();
    for (const StorageDisk& disk : disks) {
        if (disk.Node != diskNode_) {
            continue;
        }
        for (const StoragePartition& partition : disk.Partitions) {
            if (partition.Offset == offset_) {
                return partition.MountPoints;
            }
        }
    }
    return {};
}

bool RestoreTargetDevice::LockVolume() {
    if (!CurrentMountPoints().empty()) {
        return false;
    }
    // Claims are gathered locally: on any failure they close as this vector goes, and lockError_
    // keeps the errno of the failed claim.
    std::vector<BlockDevice> claims;
    std::vector<std::string> nodes = aliases_;
    if (mapping_) {
        nodes.push_back(mapping_->Node());
    }
    for (const std::string& node : nodes) {
        claims.push_back(storage_->OpenDevice(node, BlockDevice::Access::ReadWriteExclusive));
        if (!claims.back().IsOpen()) {
            lockError_ = claims.back().Error();
            return false;
        }
    }
    // A device over a part of the range (a loop device with another offset) is no node of the partition, and
    // claiming the partition does not keep it from being used.
    if (!storage_->RangeHolders(diskNode_, offset_, size_).empty()) {
        return false;
    }
    // Kept only when every check has passed.
    claims_ = std::move(claims);
    return true;
}

void RestoreTargetDevice::LockDismountedVolume() {
    if (LockVolume()) {
        return;
    }
    // The reason names the range's holders when there are any, and otherwise the errno of the
    // failed claim.
    const std::vector<std::string> holders = storage_->RangeHolders(diskNode_, offset_, size_);
    Refuse(holders.empty() ? std::string("The volume cannot be locked: ") + std::strerror(lockError_) + "."
                           : "The volume is in use by " + JoinHolders(holders) + ".");
}

void RestoreTargetDevice::DismountVolume() {
    std::vector<std::string> mountPoints = CurrentMountPoints();
    // Mounts made later may sit inside earlier ones: undo them from the last.
    for (auto it = mountPoints.rbegin(); it != mountPoints.rend(); ++it) {
        // Each unmount's error is not looked at; the second reading of the mount points decides.
        int error = 0;
        storage_->Unmount(*it, error);
    }
    mountPoints = CurrentMountPoints();
    if (!mountPoints.empty()) {
        Refuse("The volume is mounted at " + mountPoints.front() + " and cannot be dismounted.");
    }
}

void RestoreTargetDevice::UnlockVolume() {
    // Closing the claims gives up exclusivity; the opened device stays open.
    claims_.clear();
}
