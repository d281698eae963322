/*
 * Places decoded restore blocks on the opened target disk at block number × 512 KiB.
 * InitDiskForRestore resets the per-restore state, opens the disk and wipes its old signatures,
 * and it must succeed before WriteData accepts anything. WriteData checks bounds, zeroes the gap
 * before the block when asked, then retries WriteOnce with pauses between tries. Writes go direct
 * while buffer, length and offset are 4096-aligned; once one is not, or the device rejects direct
 * writes, they go through the page cache until the next open.
 */
#include "streaming/DiskWriteManager.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/DiskSignatureWipe.h"
#include "vhdlib/GptRelocation.h"

DiskWriteManager::DiskWriteManager(StorageSystem& storage, std::chrono::milliseconds retryPause)
    : storage_(storage), retryPause_(retryPause) {
    resurgo::logging::BindThreadLogger();
}

DiskWriteManager::~DiskWriteManager() = default;

bool DiskWriteManager::InitDiskForRestore() {
    LOG_SCOPE("DiskWriteManager::InitDiskForRestore");
    // Everything a previous restore left is reset first, so a failed open leaves no old device,
    // progress or coverage behind.
    target_.reset();
    direct_ = false;
    lastBlockNumber_ = -1;
    bytesWritten_ = 0.0;
    failure_.clear();
    coveredUpTo_ = 0;
    try {
        target_ = std::make_unique<RestoreTargetDevice>(
            RestoreTargetDevice::OpenDisk(storage_, devicePath_, "Handle Open Error :%s"));
    } catch (const CCodeException& error) {
        // The exception's message becomes FailureText; with target_ empty, WriteData refuses every
        // block.
        LogError("Actual Error while handle Open:", error.Message);
        failure_ = error.Message;
        return false;
    }
    // Before direct writes are switched on: the wipe writes small pieces.
    std::string error;
    if (!WipeDiskSignatures(target_->Device().Fd(), error)) {
        LogError("Error while wiping the signatures of ", devicePath_, ": ", error);
        failure_ = "The signatures on " + devicePath_ + " could not be wiped: " + error;
        target_.reset();
        return false;
    }
    target_->UpdateProperties();
    StartDirectWrites();
    return true;
}

void DiskWriteManager::StartDirectWrites() {
    const int fd = target_->Device().Fd();
    const int flags = ::fcntl(fd, F_GETFL);
    // F_GETFL answers -1 on failure; direct_ is true only when O_DIRECT was actually set,
    // otherwise every write goes through the cache.
    direct_ = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

void DiskWriteManager::StopDirectWrites() {
    const int fd = target_->Device().Fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
    }
    direct_ = false;
}

long long DiskWriteManager::WriteOnce(const std::uint8_t* data, std::size_t length, long long offset) {
    BlockDevice& device = target_->Device();
    // Example: a full 524,288-byte block at block 3 (offset 1,572,864) from a 4096-aligned buffer
    // stays direct; a 1000-byte block is not a multiple of 4096 and turns direct writes off for
    // itself and every later write.
    if (direct_ && (reinterpret_cast<std::uintptr_t>(data) % kDirectWriteAlignment != 0 ||
                    length % kDirectWriteAlignment != 0 || offset % kDirectWriteAlignment != 0)) {
        StopDirectWrites();
    }
    bool written = device.WriteAt(data, length, static_cast<std::uint64_t>(offset));
    if (!written && direct_ && device.Error() == EINVAL) {
        // The target wants another alignment: the block goes through the page cache, and so do the next ones.
        StopDirectWrites();
        written = device.WriteAt(data, length, static_cast<std::uint64_t>(offset));
    }
    if (!written) {
        // errno carries the device's error to WriteData's retry loop; EIO is used when the device
        // reported none, so the caller never sees 0.
        errno = device.Error() != 0 ? device.Error() : EIO;
        return -1;
    }
    return static_cast<long long>(length);
}

void DiskWriteManager::PauseBeforeRetry() {
    std::this_thread::sleep_for(retryPause_);
}

bool DiskWriteManager::WriteData(const std::uint8_t* data, std::int32_t& length, std::int64_t& blockNumber) {
    LOG_SCOPE("DiskWriteManager::WriteData");
    // The block must lie inside the open target: a block beyond its end means the target is too small or the
    // number is damaged. The number is checked before it is shifted, so that no number wraps onto the disk.
    if (!target_ || blockNumber < 0 || blockNumber >= kBlockNumberLimit || length < 0 ||
        (static_cast<std::uint64_t>(blockNumber) << kBlockShift) + static_cast<std::uint64_t>(length) >
            target_->Size()) {
        // The logged code is EINVAL for a bad number or length on an open target, and EBADF when
        // no target is open.
        LogError("Error While  SetFilePointer :", target_ ? EINVAL : EBADF, " Block ", blockNumber, " length ", length);
        return false;
    }
    // The checks above keep blockNumber below 2^31, so the offset stays below 2^50 and fits in
    // long long; block 3 with 524,288 bytes spans 1,572,864 to 2,097,152, which must not pass
    // Size().
    const long long offset = blockNumber << kBlockShift;
    if (data == nullptr) {
        LogError("Buffer value is null");
        return false;
    }
    const auto place = static_cast<std::uint64_t>(offset);
    // Example: with coveredUpTo_ at 0 and block 2 arriving first, bytes 0 to 1,048,575 are zeroed
    // before block 2 is written; a block at or before coveredUpTo_ zeroes nothing.
    if (zeroUnallocated_ && place > coveredUpTo_) {
        if (!ZeroRange(coveredUpTo_, place - coveredUpTo_)) {
            return false;
        }
        coveredUpTo_ = place;
    }
    long long written = -1;
    int lastError = 0;
    // At most kWriteAttempts tries, with a pause before each try after the first; lastError keeps
    // the errno of the last failed try.
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (attempt > 1) {
            PauseBeforeRetry();
        }
        written = WriteOnce(data, static_cast<std::size_t>(length), offset);
        if (written >= 0) {
            break;
        }
        lastError = errno;
        LogInfo("Retry write ,Block:", blockNumber, ":Offset :", offset, ":Error :", lastError);
    }
    if (written < 0) {
        LogError("Error While Writing data :", lastError, ":BID:", blockNumber, ":Offset :", offset);
        return false;
    }
    if (digests_ != nullptr) {
        digests_->Record(static_cast<std::uint32_t>(blockNumber), data, static_cast<std::size_t>(length));
    }
    // This is updated only after a successful write, so a reconnecting session names a block that
    // is on the disk.
    lastBlockNumber_ = static_cast<std::int32_t>(blockNumber);
    bytesWritten_ += static_cast<double>(written);
    // max keeps coveredUpTo_ from moving back when a block lies before bytes already written or
    // zeroed.
    coveredUpTo_ = std::max(coveredUpTo_, place + static_cast<std::uint64_t>(length));
    LogInfo("Bytes written ,Block:", blockNumber, ":Offset :", offset);
    return true;
}

bool DiskWriteManager::ZeroRange(std::uint64_t offset, std::uint64_t length) {
    LOG_SCOPE("DiskWriteManager::ZeroRange");
    // Direct writes of zeros need the alignment of any other direct write.
    if (direct_ && (offset % kDirectWriteAlignment != 0 || length % kDirectWriteAlignment != 0)) {
        StopDirectWrites();
    }
    std::string error;
    if (!ZeroDeviceRange(target_->Device().Fd(), offset, length, error)) {
        LogError("Error While Zeroing data :", error);
        return false;
    }
    return true;
}

bool DiskWriteManager::ZeroRestOfTarget() {
    LOG_SCOPE("DiskWriteManager::ZeroRestOfTarget");
    if (!zeroUnallocated_) {
        return true;
    }
    if (!target_) {
        LogError("Error While Zeroing data :", EBADF);
        return false;
    }
    // Example: 10 MiB covered on a 20 MiB target zeroes the last 10 MiB; a fully covered target
    // zeroes nothing and still succeeds.
    if (coveredUpTo_ < target_->Size() && !ZeroRange(coveredUpTo_, target_->Size() - coveredUpTo_)) {
        return false;
    }
    coveredUpTo_ = target_->Size();
    return true;
}

bool DiskWriteManager::ExtendPartitionTable() {
    LOG_SCOPE("DiskWriteManager::ExtendPartitionTable");
    failure_.clear();
    if (!FlushWritten()) {
        failure_ = "What was written to " + devicePath_ + " could not be made durable.";
        return false;
    }
    // FlushWritten fails when no target is open, so target_ is set here; the extension's outcome
    // goes to failure_ and tableRewrites_.
    return ExtendPartitionTableToDiskEnd(target_->Device(), target_->Size(), failure_, tableRewrites_);
}

bool DiskWriteManager::FlushWritten() {
    LOG_SCOPE("DiskWriteManager::FlushWritten");
    if (!target_) {
        return false;
    }
    if (!target_->Device().Flush()) {
        LogError("Error While Flushing data :", target_->Device().Error());
        return false;
    }
    return true;
}

bool DiskWriteManager::CloseDisk() {
    LOG_SCOPE("DiskWriteManager::CloseDisk");
    if (!target_) {
        return true;
    }
    // The flush and the refresh happen while the device is still open; the device is closed even
    // when the flush failed, and that result is what the caller gets.
    const bool durable = FlushWritten();
    target_->UpdateProperties();
    target_.reset();
    return durable;
}
