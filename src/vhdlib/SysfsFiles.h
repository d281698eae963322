// Reading the kernel's descriptions of block devices: one-line sysfs attributes and device numbers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The first line of a sysfs attribute; empty when it cannot be read.
std::string ReadSysfsText(const std::filesystem::path& path);
// A decimal sysfs attribute; 0 when it cannot be read.
std::uint64_t ReadSysfsNumber(const std::filesystem::path& path);
// The device number in a "major:minor" attribute (a device folder's "dev"); 0 when it cannot be read.
dev_t ReadSysfsDevice(const std::filesystem::path& path);
// The device a block device node stands for; 0 for anything else.
dev_t NodeDevice(const std::string& node);
