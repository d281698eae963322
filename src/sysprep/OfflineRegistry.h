// The offline registry change for a restored Windows that is to start on a machine with another processor
// platform: the storage driver of the target platform ("IntelIde" for Intel, "nvstor" for AMD) is made to start
// at boot by setting its service's "Start" to 0 in the control set the installation uses, in the SYSTEM hive of
// the Windows volume. The volume's files are reached through WindowsVolumeMount and the hive is changed through
// OfflineHive, so a failure at any step leaves the hive as it was.
#pragma once

#include <cstdint>
#include <string>

// The change needs the right to read and replace any file of the volume: on this system, running as root.
bool EnableBackupRestorePrivileges();

struct HardwareMigrationOutcome {
    bool Succeeded = false;
    std::wstring Message;  // on failure, what the operator is told
    std::string Reason;    // on failure, why (also in the log)
};

// The change for `volume` (a folder, or a partition's device path as the device list shows it: the recovery
// context's TargetWindowsVolume) and `brand` (its TargetCpuBrand: 0 = AMD, 1 = Intel). Shows nothing, so that it
// can run on the wizard's worker thread; the caller tells the operator the outcome's message. Succeeds when the
// hive was changed and committed and the volume released.
HardwareMigrationOutcome ApplyHardwareMigrationChanges(const std::string& volume, std::int32_t brand);
