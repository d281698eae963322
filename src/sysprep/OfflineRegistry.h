// The offline registry change for a restored Windows that is to start on a machine with another processor
// platform: the storage driver of the target platform ("IntelIde" for Intel, "nvstor" for AMD) is made to start
// at boot by setting its service's "Start" to 0 in the control set the installation uses, in the SYSTEM hive of
// the Windows volume. The volume's files are reached through WindowsVolumeMount and the hive is changed through
// OfflineHive, so a failure at any step leaves the hive as it was. Each failure is told to the operator in a
// message box owned by the caller's window; the boxes may be shown from any thread.
#pragma once

#include <cstdint>
#include <string>

// The change needs the right to read and replace any file of the volume: on this system, running as root.
bool EnableBackupRestorePrivileges();

// The change for the recovery context's TargetWindowsVolume and TargetCpuBrand (0 = AMD, 1 = Intel); sets
// nothing in the context. True when the hive was changed and committed and the volume released.
bool ApplyHardwareMigrationChanges(void* owner);

// The change for `volume` (a folder, or a partition's device path as the device list shows it) and `brand`.
// `reason` receives why it failed, for callers that print it; the operator's boxes show the system's texts.
bool ApplyHardwareMigrationChanges(const std::string& volume, std::int32_t brand, void* owner, std::string& reason);
