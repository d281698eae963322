#include "streaming/DiskWriteManager.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "logging/LoggingFacade.h"

namespace {

bool IsBlockDevice(int handle) {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISBLK(info.st_mode);
}

// Erases the partition table signatures: the first 34 and the last 33 sectors hold the MBR, both GPT headers and
// the primary entry array's start. Then asks the kernel to re-read the (now empty) table, which a kernel without
// partition support refuses; that refusal changes nothing.
void DeleteDriveLayout(int handle) {
    if (!IsBlockDevice(handle)) {
        return;
    }
    int sectorSize = 512;
    if (::ioctl(handle, BLKSSZGET, &sectorSize) != 0 || sectorSize <= 0) {
        sectorSize = 512;
    }
    std::uint64_t size = 0;
    if (::ioctl(handle, BLKGETSIZE64, &size) != 0) {
        return;
    }
    const std::uint64_t sector = static_cast<std::uint64_t>(sectorSize);
    const std::vector<std::uint8_t> zeros(34 * sector, 0);
    const std::uint64_t head = std::min<std::uint64_t>(size, 34 * sector);
    [[maybe_unused]] auto wroteHead = ::pwrite(handle, zeros.data(), head, 0);
    if (size > 33 * sector) {
        [[maybe_unused]] auto wroteTail =
            ::pwrite(handle, zeros.data(), 33 * sector, static_cast<off_t>(size - 33 * sector));
    }
    ::fsync(handle);
    ::ioctl(handle, BLKRRPART);
}

void UpdateDiskProperties(int handle) {
    if (IsBlockDevice(handle)) {
        ::ioctl(handle, BLKRRPART);
    }
}

}  // namespace

DiskWriteManager::DiskWriteManager(std::chrono::milliseconds retryPause) : retryPause_(retryPause) {
    resurgo::logging::BindThreadLogger();
}

DiskWriteManager::~DiskWriteManager() {
    if (handle_ >= 0) {
        ::close(handle_);
    }
}

bool DiskWriteManager::InitDiskForRestore() {
    LOG_SCOPE("DiskWriteManager::InitDiskForRestore");
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
    lastBlockNumber_ = -1;
    bytesWritten_ = 0.0;
    // Exclusive: the kernel refuses while a filesystem on the disk is mounted, and nobody can mount one while
    // the restore writes.
    handle_ = ::open(devicePath_.c_str(), O_RDWR | O_CLOEXEC | O_EXCL);
    if (handle_ < 0) {
        const std::string error = "Handle Open Error :" + std::to_string(errno);
        LogError("Actual Error while handle Open:", error);
        return false;
    }
    DeleteDriveLayout(handle_);
    UpdateDiskProperties(handle_);
    return true;
}

long long DiskWriteManager::WriteOnce(const std::uint8_t* data, std::size_t length, long long offset) {
    std::size_t done = 0;
    // A block device may take a write in parts; only an error or no progress ends the attempt.
    while (done < length) {
        const ssize_t n = ::pwrite(handle_, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

bool DiskWriteManager::WriteData(const std::uint8_t* data, std::int32_t& length, std::int64_t& blockNumber) {
    LOG_SCOPE("DiskWriteManager::WriteData");
    const long long offset = static_cast<long long>(static_cast<std::uint64_t>(blockNumber) << kBlockShift);
    if (handle_ < 0 || blockNumber < 0 || ::lseek(handle_, offset, SEEK_SET) < 0) {
        LogError("Error While  SetFilePointer :", handle_ < 0 ? EBADF : errno, " ", offset);
        return false;
    }
    if (data == nullptr) {
        LogError("Buffer value is null");
        return false;
    }
    long long written = -1;
    int lastError = 0;
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        written = WriteOnce(data, static_cast<std::size_t>(length), offset);
        if (written < 0) {
            lastError = errno;
            LogInfo("Retry write ,Block:", blockNumber, ":Offset :", offset, ":Error :", lastError);
        }
        if (attempt > 1) {
            std::this_thread::sleep_for(retryPause_);
        }
        if (written >= 0) {
            break;
        }
    }
    if (written < 0) {
        LogError("Error While Writing data :", lastError, ":BID:", blockNumber, ":Offset :", offset);
        return false;
    }
    lastBlockNumber_ = static_cast<std::int32_t>(blockNumber);
    bytesWritten_ += static_cast<double>(written);
    LogInfo("Bytes written ,Block:", blockNumber, ":Offset :", offset);
    return true;
}

bool DiskWriteManager::CloseDisk() {
    LOG_SCOPE("DiskWriteManager::CloseDisk");
    if (handle_ < 0) {
        return true;
    }
    bool durable = ::fsync(handle_) == 0;
    if (!durable) {
        LogError("Error While Flushing data :", errno);
    }
    UpdateDiskProperties(handle_);
    if (::close(handle_) != 0 && errno != EINTR) {
        durable = false;
    }
    handle_ = -1;
    return durable;
}
