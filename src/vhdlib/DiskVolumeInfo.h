// One disk or listed volume of the machine as the device enumeration describes it: a plain value. A disk
// record is followed by the records of its volumes.
#pragma once

#include <cstdint>
#include <string>

struct DiskVolumeInfo {
    std::wstring Label;       // volume label; "Recovery" for an unlabelled Windows recovery partition
    std::wstring DevicePath;  // disk: its device node; volume: empty
    std::wstring MountPath;   // volume: its first mount point, empty when not mounted
    std::wstring VolumeName;  // disk: as DevicePath; volume: its partition's device path
    std::int32_t DiskNumber = 0;
    std::int32_t VolumeCount = 0;  // disk: number of volume records listed for it
    std::uint32_t SerialNumber = 0;
    std::wstring FileSystem;
    std::int32_t MediaClass = 3;  // 0 fixed, 1 removable, 3 other or unknown
    std::int32_t Style = 2;       // disk: its partitioning style (DiskStyleCode), read with its partitions
    std::uint64_t Size = 0;       // disk: bytes; volume: length rounded up to 2 MiB
    std::uint64_t Length = 0;     // bytes the device holds: the disk's size, the volume's length unrounded
    std::uint64_t Free = 0;
    std::uint64_t StartOffset = 0;  // volume: byte offset on its disk
    std::uint64_t Used = 0;
    bool IsDisk = false;
    const DiskVolumeInfo* Disk = nullptr;  // volume: its disk's record
    bool HasBootPartition = false;
    bool HoldsRunningSystem = false;
    bool Compressed = false;
    // Not assigned by the enumeration; a record in state 2 is shown as having no volumes.
    std::int32_t RecordState = 0;
};
