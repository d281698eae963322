// What uses a block device besides a filesystem mounted from it: swap on it, a RAID or device-mapper device built
// on it (its holders in sysfs); and which block devices the running system rests on, followed down to the disks.
// A restore asks the first before it writes under a partition; the device layer asks the second to mark the
// disk and volume of the running system also when its root is a device-mapper, RAID, loop or overlay device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Bytes [Offset, Offset + Length) of block device `Device`; a Length of 0 reaches to its end.
struct DeviceRange {
    dev_t Device = 0;
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;

    bool Overlaps(std::uint64_t offset, std::uint64_t length) const;
};

// What holds block device `device`, one text each: "swap on /dev/loop7", "RAID device md0", "device-mapper device
// vg-root (dm-0)", "a filesystem mounted at /mnt/data". Empty when nothing does.
std::vector<std::string> DeviceHolders(dev_t device);

// The block devices under the filesystem that holds `path`: its own device, and below it the members of a
// device-mapper or RAID device (sysfs slaves), the range of a disk a loop device maps or the device holding a loop
// device's backing file, and the devices of the folders an overlay is made of.
std::vector<DeviceRange> DevicesUnder(const std::string& path);

// DevicesUnder the running system's root.
std::vector<DeviceRange> RunningSystemDevices();
