/*
 * Implements the block device handle over POSIX calls on one descriptor. The constructor opens it
 * with the requested access, the queries use fstat and block-device ioctls, and the transfers loop
 * over pread and pwrite until every byte has moved. Each failure stores errno in error_, which
 * stays set until a later failure replaces it. Moves hand the descriptor over so only one object
 * closes it.
 */
#include "platform/BlockDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

BlockDevice::BlockDevice(const std::string& path, Access access) : path_(path) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int flags = O_CLOEXEC;
    switch (access) {
        case Access::Read:
            flags |= O_RDONLY;
            break;
        case Access::ReadWrite:
            flags |= O_RDWR;
            break;
        case Access::ReadWriteExclusive:
            // O_EXCL without O_CREAT on a block device claims it exclusively.
            flags |= O_RDWR | O_EXCL;
            break;
    }
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) {
        // fd_ stays negative, so IsOpen reports the failure, and errno is kept for Error.
        error_ = errno;
    }
}

BlockDevice::~BlockDevice() {
    Close();
}

// The source is left with -1, so its destructor closes nothing.
BlockDevice::BlockDevice(BlockDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), path_(std::move(other.path_)) {}

BlockDevice& BlockDevice::operator=(BlockDevice&& other) noexcept {
    if (this != &other) {
        // The current descriptor is closed before the other one is taken; a self-move is skipped
        // so the descriptor is not closed under itself.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        path_ = std::move(other.path_);
    }
    return *this;
}

void BlockDevice::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<std::uint64_t> BlockDevice::Size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = errno;
        return std::nullopt;
    }
    // A regular image file has no block-device size ioctl; its length comes from stat.
    if (S_ISREG(st.st_mode)) {
        return static_cast<std::uint64_t>(st.st_size);
    }
    std::uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) {
        error_ = errno;
        return std::nullopt;
    }
    return bytes;
}

std::uint32_t BlockDevice::LogicalSectorSize() {
    int size = 0;
    // A failed ioctl, as on a regular file, or a non-positive answer falls back to 512.
    if (::ioctl(fd_, BLKSSZGET, &size) != 0 || size <= 0) {
        return 512;
    }
    return static_cast<std::uint32_t>(size);
}

dev_t BlockDevice::DeviceNumber() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISBLK(st.st_mode)) {
        return 0;
    }
    return st.st_rdev;
}

bool BlockDevice::ReadAt(void* buffer, std::size_t length, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    // pread may move fewer bytes than asked, so the loop advances the buffer, length and offset by
    // what it got and retries interrupted calls. Reading 4096 bytes at 1024 bytes before the end
    // gets 1024, then 0, and fails with EIO.
    while (length > 0) {
        const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        out += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool BlockDevice::WriteAt(const void* buffer, std::size_t length, std::uint64_t offset) {
    const auto* in = static_cast<const char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd_, in, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that makes no progress is the end of the device.
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        in += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool BlockDevice::Flush() {
    if (::fsync(fd_) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool BlockDevice::RereadPartitionTable() {
    if (::ioctl(fd_, BLKRRPART) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

// An offset and length of 0 cover the whole file; the result of the advice is not checked.
void BlockDevice::AdviseSequential() {
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}
