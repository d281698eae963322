// The mounts of this process's mount namespace, from /proc/self/mountinfo. A "drive root" of the console is the
// mount point of the filesystem holding a path: the longest mount point that is a prefix of it, by components.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
    std::string MountPoint;      // escapes such as \040 decoded
    std::string FileSystemType;  // "ext4", "fuse.sshfs", "cifs", ...
    std::string Source;          // the mount source ("/dev/loop3", "//server/share", ...)
    std::string Root;            // the folder of the filesystem mounted there ("/" unless a bind mount)
    std::string SuperOptions;    // the filesystem's own options ("lowerdir=...,upperdir=..." of an overlay)
};

// Decodes the octal escapes (\040 space, \011 tab, \012 newline, \134 backslash) of a mountinfo field.
std::string DecodeMountField(std::string_view field);

// Parses mountinfo lines; lines that do not have the shape of the format are skipped.
std::vector<MountEntry> ParseMountInfo(std::istream& in);

class MountTable {
public:
    // The current table of /proc/self/mountinfo (empty when it cannot be read).
    static MountTable Current();
    explicit MountTable(std::vector<MountEntry> entries) : entries_(std::move(entries)) {}

    const std::vector<MountEntry>& Entries() const { return entries_; }

    // The visible mount at exactly `mountPoint` (the last one mounted there), if any.
    std::optional<MountEntry> At(const std::string& mountPoint) const;
    bool IsMountPoint(const std::string& path) const { return At(path).has_value(); }
    // The mount that holds `path` (absolute or relative to the current directory, taken lexically).
    std::optional<MountEntry> Holding(const std::string& path) const;
    // The mount point of the mount that holds `path`; "/" when the table is empty.
    std::string DriveRoot(const std::string& path) const;

private:
    std::vector<MountEntry> entries_;
};
