// Drive letters on this system: a letter names the mount point RESURGO_MAP_ROOT/<letter>, and a network drive
// is a network filesystem mounted there.
#pragma once

#include <string>
#include <vector>

#include "platform/MountTable.h"

// The mount point that drive `letter` names: RESURGO_MAP_ROOT/<letter>.
std::string DriveLetterMountPoint(wchar_t letter);

// True for the filesystem types of drives connected over the network: cifs, smb3, nfs, and FUSE clients
// ("fuse", "fuse.<client>"), but not "fuseblk", a FUSE filesystem on a local disk.
bool IsNetworkFileSystem(const std::string& type);

// The highest letter from 'Z' down to 'C' whose mount point is not in use; 0 when every one is.
wchar_t FindFreeDriveLetter();

// Local names ("Z:") of the network drives connected now: every network mount on a drive letter's mount point
// (A to Z), in the order they were mounted.
std::vector<std::wstring> MappedNetworkDrives();
std::vector<std::wstring> MappedNetworkDrives(const MountTable& mounts);

// True when the drive of `path` is a connected network drive. The drive is the letter of a "Z:"-style path, or
// the mount that holds a path of this system.
bool IsMappedNetworkDrive(const std::wstring& path);
bool IsMappedNetworkDrive(const std::wstring& path, const MountTable& mounts);
