// Whether a volume holds a Windows installation: a "Windows" or a "Program Files" directory directly at its root.
//
// Names are compared without regard to ASCII case. NTFS keeps each name in the case it was created with, and
// Windows finds its folders whatever that case is (older installations have "WINDOWS"), so a folder Windows would
// take for its own counts here too.
#pragma once

#include <string>
#include <string_view>

#include "vhdlib/DiskVolumeInfo.h"
#include "vhdlib/StorageSystem.h"

// True for a root folder name that marks a Windows installation.
bool IsWindowsRootFolderName(std::string_view name);

// True when `root` (a folder, such as a mounted volume's root) has a directory whose name marks a Windows
// installation directly under it.
bool FolderHoldsWindowsInstallation(const std::string& root);

// The device listing's test of one volume record. Only NTFS volumes are looked at, so that the listing stays
// quick: a mounted one through its mount path; an unmounted one without mounting it, by listing its root
// directory with ntfsls on its node, or on a read-only mapping of its range when it has no node. False when
// the volume cannot be read.
bool VolumeHoldsWindowsInstallation(StorageSystem& storage, const DiskVolumeInfo& volume);
