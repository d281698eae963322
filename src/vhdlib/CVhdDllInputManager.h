// The disk-image library's entry points for the wizard: the device list of the target pages and the check a
// restore target must pass before a restore starts.
#pragma once

#include <cstdint>
#include <string>

#include "app/RecoveryJob.h"
#include "vhdlib/StorageSystem.h"

class CVhdDllInputManager {
public:
    // Appends one device record per enumerated disk and volume, in enumeration order, to the job's Devices
    // (the list is not emptied first). NTFS volume records are marked when they hold a Windows installation
    // (see WindowsInstallationProbe.h). Always true.
    static bool DeviceList(RecoveryJob& job);
    static bool DeviceList(RecoveryJob& job, StorageSystem& storage);

    // True when the restore of `imagePath` (the whole disk, or the partition of `partitionLength` bytes that
    // starts at byte `partitionOffset` of the image) onto the device record at `deviceIndex` may go ahead;
    // otherwise false, with a message for the operator in `message` where there is one. A partition must be
    // one of the image's (see CheckVolumeRange) and fit the target's exact length. Never raises.
    static bool ValidateRestoreTarget(const std::wstring& imagePath, std::int32_t deviceIndex, bool wholeDisk,
                                      std::uint64_t partitionLength, const std::string& password, std::wstring& message,
                                      bool directStreaming, double remoteDiskSize, std::uint64_t partitionOffset = 0);
    static bool ValidateRestoreTarget(StorageSystem& storage, const std::wstring& imagePath, std::int32_t deviceIndex,
                                      bool wholeDisk, std::uint64_t partitionLength, const std::string& password,
                                      std::wstring& message, bool directStreaming, double remoteDiskSize,
                                      std::uint64_t partitionOffset = 0);
};

// The free bytes of the first listed volume whose mount path equals `mountPath` exactly; false and 0 when
// no volume is mounted there.
bool FindVolumeFreeSpace(const std::wstring& mountPath, std::uint64_t& freeBytes);
bool FindVolumeFreeSpace(StorageSystem& storage, const std::wstring& mountPath, std::uint64_t& freeBytes);
