/*
 * Finds what holds a block device by reading /proc/swaps, the device's sysfs holders folder and
 * the mount table. It also walks down from a path to the block devices beneath it. DeviceWalk does
 * that walk: AddPath turns a path into its filesystem's device or, for a filesystem without one,
 * its mount source plus each overlay folder. AddDevice records a range once, then follows the
 * sysfs slaves and, for a loop device, its backing device or range. Both recursions stop beyond
 * kMaxStackDepth levels, and AddDevice also stops at a range it has already recorded.
 */
#include "vhdlib/DeviceHolders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/LoopDevice.h"
#include "platform/MountTable.h"
#include "vhdlib/StorageSystem.h"
#include "vhdlib/SysfsFiles.h"

namespace fs = std::filesystem;

namespace {

// Device stacks are a few levels deep; the bound ends a walk that a strange stack would send in circles.
constexpr int kMaxStackDepth = 16;

fs::path SysfsFolder(dev_t device) {
    // For example, a device with major 8 and minor 1 maps to /sys/dev/block/8:1.
    return fs::path("/sys/dev/block") / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

std::string DescribeHolder(const std::string& name) {
    const fs::path folder = fs::path("/sys/class/block") / name;
    // A device-mapper holder has a dm/name file and a RAID holder an md folder. For example, dm-0
    // named vg-root gives "device-mapper device vg-root (dm-0)".
    const std::string mapperName = ReadSysfsText(folder / "dm" / "name");
    if (!mapperName.empty()) {
        return "device-mapper device " + mapperName + " (" + name + ")";
    }
    std::error_code ec;
    if (fs::exists(folder / "md", ec)) {
        return "RAID device " + name;
    }
    return "block device " + name;
}

// The folders an overlay is made of, from its options "lowerdir=A:B,upperdir=C,workdir=D".
std::vector<std::string> OverlayFolders(const std::string& options) {
    std::vector<std::string> folders;
    std::istringstream items(options);
    // For example, "lowerdir=/a:/b,upperdir=/c,workdir=/d,index=off" yields /a, /b, /c and /d.
    // Items without '=' and other keys are skipped.
    for (std::string item; std::getline(items, item, ',');) {
        const std::size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        if (equals == std::string::npos || (key != "lowerdir" && key != "upperdir" && key != "workdir")) {
            continue;
        }
        std::istringstream paths(item.substr(equals + 1));
        for (std::string path; std::getline(paths, path, ':');) {
            if (!path.empty()) {
                folders.push_back(path);
            }
        }
    }
    return folders;
}

class DeviceWalk {
public:
    void AddPath(const std::string& path, int depth) {
        struct stat st {};
        if (depth > kMaxStackDepth || ::stat(path.c_str(), &st) != 0) {
            return;
        }
        // Major number 0 marks a filesystem with no block device of its own.
        if (major(st.st_dev) != 0) {
            AddDevice(st.st_dev, 0, 0, depth);
            return;
        }
        // Filesystems without a device number of their own (overlay, btrfs, tmpfs): what the mount names.
        const std::optional<MountEntry> mount = mounts_.Holding(path);
        if (!mount) {
            return;
        }
        // A source with no device yields 0, which AddDevice ignores, but an overlay's folders are
        // still followed.
        AddDevice(NodeDevice(mount->Source), 0, 0, depth);
        if (mount->FileSystemType == "overlay") {
            for (const std::string& folder : OverlayFolders(mount->SuperOptions)) {
                AddPath(folder, depth + 1);
            }
        }
    }

    void AddDevice(dev_t device, std::uint64_t offset, std::uint64_t length, int depth) {
        // Duplicates are matched on device, offset and length together, so a cycle ends at the
        // repeated range. The same device reached through two different loop ranges is recorded
        // once per range.
        if (device == 0 || depth > kMaxStackDepth ||
            std::any_of(ranges_.begin(), ranges_.end(), [&](const DeviceRange& r) {
                return r.Device == device && r.Offset == offset && r.Length == length;
            })) {
            return;
        }
        ranges_.push_back({device, offset, length});
        const fs::path folder = SysfsFolder(device);
        std::error_code ec;
        // Through the error_code, a device without a slaves folder simply yields no entries.
        for (const auto& slave : fs::directory_iterator(folder / "slaves", ec)) {
            AddDevice(ReadSysfsDevice(slave.path() / "dev"), 0, 0, depth + 1);
        }
        if (!fs::exists(folder / "loop", ec)) {
            return;
        }
        // The loop device's node name comes from the canonical sysfs folder. For example,
        // /sys/dev/block/7:0 resolving to a loop0 folder gives /dev/loop0.
        const std::optional<LoopStatus> loop = ReadLoopStatus("/dev/" + fs::canonical(folder, ec).filename().string());
        if (!loop) {
            return;
        }
        // A loop device over a device node maps a range of it; one over a file rests on the file's filesystem.
        if (loop->BackingRdevice != 0) {
            AddDevice(static_cast<dev_t>(loop->BackingRdevice), loop->Offset, loop->SizeLimit, depth + 1);
        } else {
            AddDevice(static_cast<dev_t>(loop->BackingDevice), 0, 0, depth + 1);
        }
    }

    const std::vector<DeviceRange>& Ranges() const { return ranges_; }

private:
    MountTable mounts_ = MountTable::Current();
    std::vector<DeviceRange> ranges_;
};

}  // namespace

bool DeviceRange::Overlaps(std::uint64_t offset, std::uint64_t length) const {
    // Ranges are half-open, and a Length of 0 on either side reaches to the end. For example,
    // Offset 1,048,576 does not overlap a query of offset 0 and length 1,048,576, because ranges
    // that only touch do not overlap.
    const bool startsBeforeItsEnd = length == 0 || Offset < offset + length;
    const bool endsAfterItsStart = Length == 0 || offset < Offset + Length;
    return startsBeforeItsEnd && endsAfterItsStart;
}

std::vector<std::string> DeviceHolders(dev_t device) {
    std::vector<std::string> holders;
    if (device == 0) {
        return holders;
    }
    std::ifstream swaps("/proc/swaps");
    std::string line;
    // The first line of /proc/swaps is a column heading and is skipped.
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string type;
        // Only swap of type partition can sit on a block device. The name is decoded before its
        // device number is compared.
        if (fields >> name >> type && type == "partition" && NodeDevice(DecodeMountField(name)) == device) {
            holders.push_back("swap on " + DecodeMountField(name));
        }
    }
    std::error_code ec;
    for (const auto& holder : fs::directory_iterator(SysfsFolder(device) / "holders", ec)) {
        holders.push_back(DescribeHolder(holder.path().filename().string()));
    }
    const MountTable mounts = MountTable::Current();
    for (const MountEntry& mount : mounts.Entries()) {
        // Only sources under /dev/ name a device node worth comparing.
        if (mount.Source.starts_with("/dev/") && NodeDevice(mount.Source) == device) {
            holders.push_back("a filesystem mounted at " + mount.MountPoint);
        }
    }
    return holders;
}

std::vector<DeviceRange> DevicesUnder(const std::string& path) {
    DeviceWalk walk;
    walk.AddPath(path, 0);
    return walk.Ranges();
}

std::vector<DeviceRange> RunningSystemDevices() {
    return DevicesUnder(kRunningSystemRoot);
}
