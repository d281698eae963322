// Loop devices: how the console reaches a partition on kernels without partition-table support (a loop device
// over the disk with the partition's offset and size limit), and what it learns about loop devices it finds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/BlockDevice.h"

// What a loop device is attached to (LOOP_GET_STATUS64).
struct LoopStatus {
    std::uint64_t BackingDevice = 0;   // st_dev of the backing file
    std::uint64_t BackingInode = 0;    // st_ino of the backing file
    std::uint64_t BackingRdevice = 0;  // st_rdev when the backing file is a device node, else 0
    std::uint64_t Offset = 0;
    std::uint64_t SizeLimit = 0;  // 0 = up to the end of the backing file
};

// The status of loop device `node`; none when it is not an attached loop device.
std::optional<LoopStatus> ReadLoopStatus(const std::string& node);

// A loop device this process attached. It is configured to detach itself when its last user closes it, so it
// goes away with this object, or with the last mount made on it, and never outlives the process unmounted.
// Loop devices attached by anyone else are never touched.
class LoopMapping {
public:
    // Attaches a free loop device to `backing` (a file or device node) from `offset` for `sizeLimit` bytes
    // (0 = to the end). None on failure, with the system error number in `error`.
    static std::optional<LoopMapping> Attach(const std::string& backing, std::uint64_t offset, std::uint64_t sizeLimit,
                                             bool readOnly, int& error);

    // The loop device node, such as "/dev/loop7".
    const std::string& Node() const { return device_.Path(); }
    // The open loop device: keeping it open keeps the mapping.
    BlockDevice& Device() { return device_; }

private:
    explicit LoopMapping(BlockDevice device) : device_(std::move(device)) {}
    BlockDevice device_;
};
