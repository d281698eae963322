/*
 * Wraps pread and pwrite in loops that resume after short transfers and retry calls interrupted by
 * a signal (EINTR). Each piece goes to the offset plus the bytes already done.
 */
#include "vhdlib/FileIo.h"

#include <unistd.h>

#include <cerrno>

ssize_t ReadAt(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        // End of file stops the read with the bytes gathered so far; an error returns -1 even when
        // some bytes were already read.
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, in + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that makes no progress would loop forever, so it fails with errno set to
            // EIO.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
