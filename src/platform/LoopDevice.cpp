/*
 * Reads the status of existing loop devices and attaches new ones for this process. Attach opens
 * the backing file and asks loop-control for a free device number. It opens that node through
 * BlockDevice and configures it with a single LOOP_CONFIGURE call. If another process claimed the
 * number first, it retries on EBUSY. The open BlockDevice is then moved into the returned
 * LoopMapping.
 */
#include "platform/LoopDevice.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Descriptor.h"

namespace {

// Another process may take the free device between the query and the configuration; try again a few times.
constexpr int kAttachAttempts = 32;

}  // namespace

// An open failure and a refused status query both give none, and the errno is dropped.
std::optional<LoopStatus> ReadLoopStatus(const std::string& node) {
    const Descriptor fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return std::nullopt;
    }
    loop_info64 info{};
    if (::ioctl(fd.Get(), LOOP_GET_STATUS64, &info) != 0) {
        return std::nullopt;
    }
    LoopStatus status;
    status.BackingDevice = info.lo_device;
    status.BackingInode = info.lo_inode;
    status.BackingRdevice = info.lo_rdevice;
    status.Offset = info.lo_offset;
    status.SizeLimit = info.lo_sizelimit;
    return status;
}

std::optional<LoopMapping> LoopMapping::Attach(const std::string& backing, std::uint64_t offset,
                                               std::uint64_t sizeLimit, bool readOnly, int& error) {
    const Descriptor backingFd(::open(backing.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (backingFd.Get() < 0) {
        error = errno;
        return std::nullopt;
    }
    const Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.Get() < 0) {
        error = errno;
        return std::nullopt;
    }
    // This is only a starting value, because each failed round overwrites it. After all
    // kAttachAttempts rounds, the caller gets the last round's error: EBUSY or the device's open
    // error.
    error = EBUSY;
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = errno;
            return std::nullopt;
        }
        // Opening the node before configuring it yields the descriptor that the mapping keeps.
        // With LO_FLAGS_AUTOCLEAR, the device detaches once that descriptor and every later user
        // have closed it.
        BlockDevice device("/dev/loop" + std::to_string(number),
                           readOnly ? BlockDevice::Access::Read : BlockDevice::Access::ReadWrite);
        if (!device.IsOpen()) {
            error = device.Error();
            continue;
        }
        loop_config config{};
        // LOOP_CONFIGURE makes the kernel hold its own reference to the backing file, so backingFd
        // may close when Attach returns.
        config.fd = static_cast<std::uint32_t>(backingFd.Get());
        config.info.lo_offset = offset;
        config.info.lo_sizelimit = sizeLimit;
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        // The config was zeroed and at most LO_NAME_SIZE - 1 bytes are copied, so the last byte
        // stays the terminator. A longer path is cut short in the name the kernel reports.
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), backing.c_str(), LO_NAME_SIZE - 1);
        if (::ioctl(device.Fd(), LOOP_CONFIGURE, &config) == 0) {
            return LoopMapping(std::move(device));
        }
        error = errno;
        // Only EBUSY retries, since it means the free number was taken meanwhile. Any other error
        // ends the attach at once.
        if (error != EBUSY) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}
