// An open block device (or image file) of this machine: the handle the restore and the device layer read and
// write through. Owns its descriptor and closes it when it goes away; failures keep the system's error number.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class BlockDevice {
public:
    enum class Access {
        Read,
        ReadWrite,
        // Read and write, claimed exclusively: the open fails (EBUSY) while the device is mounted or held.
        ReadWriteExclusive,
    };

    BlockDevice() = default;
    // Opens `path` (an existing device or file only). Check IsOpen(); Error() tells why it failed.
    BlockDevice(const std::string& path, Access access);
    ~BlockDevice();
    BlockDevice(BlockDevice&& other) noexcept;
    BlockDevice& operator=(BlockDevice&& other) noexcept;
    BlockDevice(const BlockDevice&) = delete;
    BlockDevice& operator=(const BlockDevice&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The system error number of the last failed call on this handle (0 when none failed).
    int Error() const { return error_; }

    // Size in bytes (BLKGETSIZE64 for a device, the length of a regular file); none when it cannot be read.
    std::optional<std::uint64_t> Size();
    // Logical sector size (BLKSSZGET); 512 when unknown.
    std::uint32_t LogicalSectorSize();
    // Device number of the node (st_rdev); 0 for a regular file or on failure.
    dev_t DeviceNumber();

    // Reads or writes exactly `length` bytes at `offset`; false (Error() set) on failure or a short transfer.
    bool ReadAt(void* buffer, std::size_t length, std::uint64_t offset);
    bool WriteAt(const void* buffer, std::size_t length, std::uint64_t offset);
    // Writes every cached change of the device to its medium.
    bool Flush();
    // Asks the kernel to read the partition table again (BLKRRPART). Kernels without partition-table support
    // refuse; callers that only want the kernel's view refreshed ignore the answer.
    bool RereadPartitionTable();
    // Tells the kernel that the device will be read from start to end (posix_fadvise SEQUENTIAL).
    void AdviseSequential();

    void Close();

private:
    int fd_ = -1;
    int error_ = 0;
    std::string path_;
};
