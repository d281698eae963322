#include "vhdlib/DiskSignatureWipe.h"

#include <blkid/blkid.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "vhdlib/FileIo.h"

namespace {

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

// A signature that reappears after being erased would keep the loop going: no device holds this many.
constexpr int kMostSignatures = 64;
constexpr std::uint64_t kSectorSize = 512;
constexpr std::size_t kZeroChunk = 1 << 20;

bool Fail(std::string& error, const std::string& what, int code) {
    error = what + ": " + std::strerror(code);
    return false;
}

// Page-aligned, so that descriptors opened for direct I/O can write it too.
const std::uint8_t* ZeroChunk() {
    static const auto* zeros = static_cast<const std::uint8_t*>(std::calloc(1, kZeroChunk + 4096));
    static const std::uint8_t* aligned =
        reinterpret_cast<const std::uint8_t*>((reinterpret_cast<std::uintptr_t>(zeros) + 4095) / 4096 * 4096);
    return aligned;
}

bool WriteZeros(int fd, std::uint64_t offset, std::uint64_t length, std::string& error) {
    while (length > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kZeroChunk));
        if (!WriteAt(fd, ZeroChunk(), piece, offset)) {
            return Fail(error, "writing zeros at byte " + std::to_string(offset) + " failed", errno);
        }
        offset += piece;
        length -= piece;
    }
    return true;
}

}  // namespace

bool WipeDiskSignatures(int fd, std::string& error) {
    Probe probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
        return Fail(error, "the target cannot be probed for signatures", errno ? errno : EIO);
    }
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_BADCSUM);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_MAGIC | BLKID_PARTS_FORCE_GPT);

    // Each probe finds the next signature; erasing it steps the prober back, so the same probe runs again and
    // finds what the erased one hid (the backup GPT header once the primary one is gone).
    int erased = 0;
    for (;;) {
        const int found = blkid_do_probe(probe.get());
        if (found == 1) {
            break;
        }
        if (found != 0) {
            return Fail(error, "probing the target for signatures failed", errno ? errno : EIO);
        }
        if (++erased > kMostSignatures || blkid_do_wipe(probe.get(), 0) != 0) {
            return Fail(error, "erasing a signature on the target failed", errno ? errno : EIO);
        }
    }
    if (::fsync(fd) != 0) {
        return Fail(error, "making the erased signatures durable failed", errno);
    }
    return true;
}

bool ZeroDeviceRange(int fd, std::uint64_t offset, std::uint64_t length, std::string& error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Fail(error, "the target cannot be examined", errno);
    }
    if (length == 0) {
        return true;
    }
    if (S_ISBLK(st.st_mode)) {
        // BLKZEROOUT takes whole sectors; the unaligned ends, if any, are written.
        const std::uint64_t first = (offset + kSectorSize - 1) / kSectorSize * kSectorSize;
        const std::uint64_t end = offset + length;
        const std::uint64_t last = end / kSectorSize * kSectorSize;
        if (last > first) {
            std::uint64_t range[2] = {first, last - first};
            if (::ioctl(fd, BLKZEROOUT, range) == 0) {
                return WriteZeros(fd, offset, first - offset, error) && WriteZeros(fd, last, end - last, error);
            }
            if (errno != EOPNOTSUPP && errno != ENOTTY && errno != EINVAL) {
                return Fail(error, "zeroing bytes " + std::to_string(first) + " to " + std::to_string(last) + " failed",
                            errno);
            }
        }
    }
    return WriteZeros(fd, offset, length, error);
}
