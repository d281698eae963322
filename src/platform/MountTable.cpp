/*
 * Parses /proc/self/mountinfo into entries kept in file order and answers lookups against them.
 * Each lookup first normalises the query path lexically, without resolving symlinks, then scans
 * every entry. At takes the last exact match. Holding takes the longest mount point that contains
 * the path by whole components, with later entries winning ties. DriveRoot falls back to "/" when
 * nothing holds the path.
 */
#include "platform/MountTable.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool IsOctalDigit(char c) {
    return c >= '0' && c <= '7';
}

// An absolute, lexically normal path without a trailing separator (except the root itself).
std::string Normalised(const std::string& path) {
    std::filesystem::path absolute(path);
    // If current_path fails, it sets error and returns an empty path, and joining onto that leaves
    // the relative path unchanged.
    if (absolute.is_relative()) {
        std::error_code error;
        absolute = std::filesystem::current_path(error) / absolute;
    }
    std::string text = absolute.lexically_normal().string();
    // Example: "/mnt/a/./b/" normalises to "/mnt/a/b/", and this loop strips it to "/mnt/a/b". A
    // lone "/" is kept.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// True when `mountPoint` is `path` or one of its parent folders (component-wise: /mnt/a does not hold /mnt/ab).
bool Holds(const std::string& mountPoint, const std::string& path) {
    // The root holds every normalised path, and its own trailing '/' would fail the separator
    // check below.
    if (mountPoint == "/") {
        return true;
    }
    // Example: mount point "/mnt/a" holds "/mnt/a" and "/mnt/a/x", but not "/mnt/ab", where the
    // character after the prefix is 'b'.
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash counts as an escape only with three octal digits after it. Otherwise it is
        // copied as is, so a trailing "\04" stays literal.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) &&
            IsOctalDigit(field[i + 3])) {
            // Example: "\040" is 0*64 + 4*8 + 0 = 32, a space. The largest, "\377", is 255 and
            // still fits one byte.
            decoded.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            decoded.push_back(field[i]);
        }
    }
    return decoded;
}

std::vector<MountEntry> ParseMountInfo(std::istream& in) {
    // "36 35 98:0 /root /mount/point rw,noatime shared:1 - ext4 /dev/sda1 rw": the optional fields end at "-".
    std::vector<MountEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options, field;
        // A line with fewer than six leading fields is skipped.
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options)) {
            continue;
        }
        // Skips the optional fields, of which there may be none, up to the "-" separator.
        while (fields >> field && field != "-") {
        }
        std::string type, source, superOptions;
        // A line with no "-", or without both type and source after it, is skipped. The super
        // options may be missing, in which case they stay empty.
        if (field != "-" || !(fields >> type >> source)) {
            continue;
        }
        fields >> superOptions;
        // Only five fields are kept, in the struct's order: mount point, type, source, root and
        // super options. Mount ids, device numbers and per-mount options are dropped.
        entries.push_back({DecodeMountField(mountPoint), DecodeMountField(type), DecodeMountField(source),
                           DecodeMountField(root), DecodeMountField(superOptions)});
    }
    return entries;
}

MountTable MountTable::Current() {
    // A file that cannot be opened reads as empty and gives an empty table.
    std::ifstream in("/proc/self/mountinfo");
    return MountTable(ParseMountInfo(in));
}

std::optional<MountEntry> MountTable::At(const std::string& mountPoint) const {
    const std::string wanted = Normalised(mountPoint);
    std::optional<MountEntry> found;
    for (const MountEntry& entry : entries_) {
        if (entry.MountPoint == wanted) {
            found = entry;  // a later mount on the same point hides the earlier one
        }
    }
    return found;
}

std::optional<MountEntry> MountTable::Holding(const std::string& path) const {
    const std::string wanted = Normalised(path);
    std::optional<MountEntry> found;
    for (const MountEntry& entry : entries_) {
        // Using >= lets a later entry of equal length replace an earlier one. So among mounts
        // stacked on one point, the last one listed wins, matching At.
        if (Holds(entry.MountPoint, wanted) && (!found || entry.MountPoint.size() >= found->MountPoint.size())) {
            found = entry;
        }
    }
    return found;
}

std::string MountTable::DriveRoot(const std::string& path) const {
    const std::optional<MountEntry> mount = Holding(path);
    // Example: with mounts "/" and "/media/usb", "/media/usb/docs/a.txt" gives "/media/usb", while
    // "/media/usbx" gives "/".
    return mount ? mount->MountPoint : "/";
}
