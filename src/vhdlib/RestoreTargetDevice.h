// The device a restore writes, opened so that a restore never writes under a mounted filesystem or over the
// running system. A whole disk is opened only when none of its volumes is mounted and it does not hold the
// running system; a volume is reached through its partition's node or a loop mapping of the partition, and
// locked by claiming every node of the partition exclusively. Refusals raise TargetOpenError with the
// operation's message followed by the reason (which names the mount point).
//
// These are the console's forms of the disk and volume control codes a restore issues: deleting the drive
// layout, updating the disk's properties, locking, dismounting and unlocking a volume.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vhdlib/StorageSystem.h"

class RestoreTargetDevice {
public:
    // Opens the listed disk at `path` for writing, claimed exclusively. `openFailedMessage` is the operation's
    // printf format for the refusal, filled with the path.
    static RestoreTargetDevice OpenDisk(StorageSystem& storage, const std::string& path, const char* openFailedMessage);
    // Opens the listed volume at `path` (its partition's device path, or a node that reaches exactly that
    // partition) for writing, mapping the partition when the kernel shows no node for it. Refuses a volume that
    // holds the running system. The volume is not locked yet.
    static RestoreTargetDevice OpenVolume(StorageSystem& storage, const std::string& path,
                                          const char* openFailedMessage);

    RestoreTargetDevice(RestoreTargetDevice&&) noexcept;
    RestoreTargetDevice& operator=(RestoreTargetDevice&&) noexcept;
    ~RestoreTargetDevice();

    BlockDevice& Device() { return *device_; }
    // Bytes the target holds (the disk's size, the partition's length).
    std::uint64_t Size() const { return size_; }

    // Whole disk: clears the partition table (the first 34 and last 33 sectors) and asks the kernel to read the
    // table again. Failures are ignored, as the restore's own writes will tell.
    void DeleteDriveLayout();
    // Asks the kernel to read the disk's partition table again (refused without partition-table support).
    void UpdateProperties();

    // Volume: claims every node of the partition exclusively; false while one of them is mounted or held, or
    // while swap, a RAID or device-mapper device or a mount uses any device that reaches into the partition.
    bool LockVolume();
    // Volume, after DismountVolume: locks it, or raises TargetOpenError naming what still holds it. A restore
    // never writes under a partition that something else uses.
    void LockDismountedVolume();
    // Volume: unmounts every filesystem mounted from the partition; raises TargetOpenError naming the mount
    // point when one stays mounted.
    void DismountVolume();
    // Volume: gives up the exclusive claims.
    void UnlockVolume();

private:
    RestoreTargetDevice(StorageSystem& storage, std::string path, std::string message);
    [[noreturn]] void Refuse(const std::string& reason) const;
    std::vector<std::string> CurrentMountPoints() const;

    StorageSystem* storage_;
    std::string path_;
    std::string openFailedText_;  // the operation's message filled with the path
    std::string diskNode_;
    std::uint64_t offset_ = 0;
    std::uint64_t size_ = 0;
    std::vector<std::string> aliases_;  // volume: the nodes that reach the partition now
    std::unique_ptr<LoopMapping> mapping_;
    std::unique_ptr<BlockDevice> device_;
    std::vector<BlockDevice> claims_;
    int lockError_ = 0;  // why the last exclusive claim failed
};
