/*
 * Small readers for one-line sysfs attributes and block device numbers. Each returns an empty
 * string or 0 instead of failing, so callers take 0 as "no device" or "unknown".
 */
#include "vhdlib/SysfsFiles.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

std::string ReadSysfsText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::uint64_t ReadSysfsNumber(const std::filesystem::path& path) {
    const std::string text = ReadSysfsText(path);
    // strtoull stops at the first non-digit, so trailing text is ignored; text with no leading
    // digits gives 0.
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

dev_t ReadSysfsDevice(const std::filesystem::path& path) {
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    // Both numbers must parse: "8:1" gives makedev(8, 1), while a lone "8" gives 0.
    if (std::sscanf(ReadSysfsText(path).c_str(), "%u:%u", &deviceMajor, &deviceMinor) != 2) {
        return 0;
    }
    return makedev(deviceMajor, deviceMinor);
}

dev_t NodeDevice(const std::string& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return 0;
    }
    return st.st_rdev;
}
