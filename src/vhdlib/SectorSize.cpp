/*
 * Finds the logical sector size of the device behind a path by opening its /dev/block/major:minor
 * node and asking BLKSSZGET. Any failing step (stat, open, ioctl, or a non-positive answer) gives
 * 512.
 */
#include "vhdlib/SectorSize.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

std::uint32_t BytesPerSectorOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 512;
    }
    // A block device node stands for its own device (st_rdev). Any other path stands for the
    // device its filesystem lives on (st_dev).
    const dev_t device = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    const std::string node = "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return 512;
    }
    int sectorSize = 0;
    const bool asked = ::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0;
    ::close(fd);
    return asked ? static_cast<std::uint32_t>(sectorSize) : 512;
}
