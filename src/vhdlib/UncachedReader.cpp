#include "vhdlib/UncachedReader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

// Direct reads start, end and land on multiples of this (the largest logical sector size in use).
constexpr std::size_t kAlignment = 4096;
constexpr int kNodeWaitAttempts = 50;

std::runtime_error Failure(const std::string& path, const char* what) {
    return std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

// For a filesystem that refuses direct I/O: opens `path` after writing back what is still dirty and dropping the
// cached pages, so that the reads come from the storage. -1 with errno set when a step fails.
int OpenDroppingCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int error = ::fsync(fd) == 0 ? ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) : errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

UncachedReader::UncachedReader(const std::string& path)
    : path_(path),
      buffer_(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, kMaxRead + 2 * kAlignment)), std::free) {
    if (!buffer_) {
        throw std::bad_alloc();
    }
    // A restore ends by having the kernel read the partition table again, which removes the partitions' nodes
    // for a moment: a node that is missing is waited for a few seconds.
    for (int attempt = 0; attempt < kNodeWaitAttempts; ++attempt) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        if (fd_ >= 0 || errno != ENOENT || !path.starts_with("/dev/")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    direct_ = fd_ >= 0;
    if (!direct_ && errno == EINVAL) {
        fd_ = OpenDroppingCache(path);
    }
    if (fd_ < 0) {
        throw Failure(path, "cannot open for the read-back");
    }
    struct stat status {};
    bool sized = ::fstat(fd_, &status) == 0;
    if (sized && S_ISBLK(status.st_mode)) {
        sized = ::ioctl(fd_, BLKGETSIZE64, &size_) == 0;
    } else if (sized) {
        size_ = static_cast<std::uint64_t>(status.st_size);
    }
    if (!sized) {
        const int error = errno;
        ::close(fd_);
        errno = error;
        throw Failure(path, "cannot read its size");
    }
}

UncachedReader::~UncachedReader() {
    ::close(fd_);
}

const std::uint8_t* UncachedReader::Read(std::uint64_t offset, std::size_t length, std::size_t& got) {
    length = std::min<std::uint64_t>({length, kMaxRead, offset < size_ ? size_ - offset : 0});
    got = 0;
    if (length == 0) {
        return buffer_.get();
    }
    // Direct reads take whole aligned pieces around the range; the caller gets the range's part of them.
    const std::uint64_t start = direct_ ? offset / kAlignment * kAlignment : offset;
    const std::uint64_t end = direct_ ? (offset + length + kAlignment - 1) / kAlignment * kAlignment : offset + length;
    // Only the bytes up to the end are needed: a direct read past the end of a file comes back short, and another
    // read from such an unaligned place would be refused.
    const std::size_t needed = static_cast<std::size_t>(offset + length - start);
    std::size_t done = 0;
    while (done < needed) {
        const ssize_t n = ::pread(fd_, buffer_.get() + done, static_cast<std::size_t>(end - start) - done,
                                  static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Failure(path_, ("reading back at byte " + std::to_string(start + done) + " failed").c_str());
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const std::uint64_t skipped = offset - start;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(length, done > skipped ? done - skipped : 0));
    return buffer_.get() + skipped;
}
