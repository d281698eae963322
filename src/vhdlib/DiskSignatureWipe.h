// Clearing what a target held before a restore: the signatures that tell the kernel, libblkid and other tools
// what is on a device (so a disk restored from an MBR image is never also seen as the GPT it was before), and
// ranges that the restore does not write itself (so the target can end byte-identical to its source).
#pragma once

#include <cstdint>
#include <string>

// Erases every signature libblkid finds on the open device or image file `fd` (opened for writing, not with
// O_DIRECT): partition tables at both ends of the disk, filesystem, swap and RAID superblocks, as `wipefs -a`
// does. False, with `error` set, when probing or a write fails.
bool WipeDiskSignatures(int fd, std::string& error);

// Zeroes [offset, offset + length) of the open device or file `fd`: BLKZEROOUT for the sector-aligned part of
// a block device, written zeros elsewhere and where the device does not offer it. False, with `error` set, when
// it fails.
bool ZeroDeviceRange(int fd, std::uint64_t offset, std::uint64_t length, std::string& error);
