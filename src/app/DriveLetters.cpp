/*
 * Maps drive letters onto mount points under the map root and picks out those that hold network
 * filesystems, reading a MountTable snapshot. Each overload without a table takes the current one.
 * The others take the caller's table, so one snapshot answers every lookup of a call.
 */
#include "app/DriveLetters.h"

#include <algorithm>
#include <filesystem>

#include "app/Settings.h"
#include "platform/Utf8.h"

namespace {

// The drive letter whose mount point is `mountPoint`, or 0. A and B are letters too: nothing hands them out, but
// a drive mapped on them is still a drive.
wchar_t LetterOfMountPoint(const std::string& mountPoint) {
    // Each pass rebuilds the mount point, so the map root is read and canonicalised once per
    // letter, up to 26 times.
    for (wchar_t letter = L'Z'; letter >= L'A'; --letter) {
        if (DriveLetterMountPoint(letter) == mountPoint) {
            return letter;
        }
    }
    return 0;
}

}  // namespace

bool IsNetworkFileSystem(const std::string& type) {
    return type == "cifs" || type == "smb3" || type == "smbfs" || type == "nfs" || type == "nfs4" || type == "fuse" ||
           type.rfind("fuse.", 0) == 0;
}

std::string DriveLetterMountPoint(wchar_t letter) {
    std::error_code error;
    // weakly_canonical resolves symlinks in the part of the root that exists, so a root reached
    // through a link matches the mount table's paths. On error the root is used as written.
    std::filesystem::path root = std::filesystem::weakly_canonical(resurgo::settings::MapRoot(), error);
    if (error) {
        root = resurgo::settings::MapRoot();
    }
    // A root of /mnt/ and the letter 'Z' give /mnt/Z.
    return (root / std::string(1, static_cast<char>(letter))).lexically_normal().string();
}

wchar_t FindFreeDriveLetter() {
    const MountTable mounts = MountTable::Current();
    for (wchar_t letter = L'Z'; letter >= L'C'; --letter) {
        if (!mounts.IsMountPoint(DriveLetterMountPoint(letter))) {
            return letter;
        }
    }
    return 0;
}

std::vector<std::wstring> MappedNetworkDrives() {
    return MappedNetworkDrives(MountTable::Current());
}

std::vector<std::wstring> MappedNetworkDrives(const MountTable& mounts) {
    std::vector<std::wstring> drives;
    for (const MountEntry& entry : mounts.Entries()) {
        const wchar_t letter = LetterOfMountPoint(entry.MountPoint);
        // Only the visible mount of a letter counts: a later mount on the same point hides this one.
        if (letter != 0 && IsNetworkFileSystem(mounts.At(entry.MountPoint)->FileSystemType)) {
            const std::wstring name{letter, L':'};
            // A letter mounted twice with network filesystems is listed once, at its first
            // position.
            if (std::find(drives.begin(), drives.end(), name) == drives.end()) {
                drives.push_back(name);
            }
        }
    }
    return drives;
}

bool IsMappedNetworkDrive(const std::wstring& path) {
    return IsMappedNetworkDrive(path, MountTable::Current());
}

bool IsMappedNetworkDrive(const std::wstring& path, const MountTable& mounts) {
    std::wstring drive;
    // A path such as "Z:\data" is judged by its first two characters alone. Any other path goes
    // through the mount that holds it.
    if (path.size() >= 2 && path[1] == L':') {
        drive = path.substr(0, 2);
    } else {
        const std::optional<MountEntry> mount = mounts.Holding(WideToUtf8(path));
        const wchar_t letter = mount ? LetterOfMountPoint(mount->MountPoint) : 0;
        if (letter == 0) {
            return false;
        }
        drive = {letter, L':'};
    }
    const std::vector<std::wstring> drives = MappedNetworkDrives(mounts);
    return std::find(drives.begin(), drives.end(), drive) != drives.end();
}
