// Writes the decoded blocks of a direct-streaming restore onto the target disk: block n lands at n x 512 KiB.
// Opening prepares the raw disk for being overwritten (its partition layout is erased first); every write is
// tried up to five times; the number of the last block written is what the session names to the server when
// it re-synchronises after a network interruption. Used by one thread at a time: the session's restore thread
// opens and closes it, its write thread (DiskWriteThread) writes in between.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "streaming/StreamedBlockDigests.h"
#include "vhdlib/RestoreTargetDevice.h"
#include "vhdlib/RewrittenRanges.h"
#include "vhdlib/StorageSystem.h"

class DiskWriteManager {
public:
    static constexpr int kBlockShift = 19;  // 524,288 bytes per block
    // Block numbers from here on lie beyond any disk; the last block number written is kept in 32 bits.
    static constexpr std::int64_t kBlockNumberLimit = std::int64_t{1} << 31;
    static constexpr int kWriteAttempts = 5;
    // Blocks whose data, length and place are multiples of this go to the disk directly, bypassing the page cache
    // (which would only hold a second copy of data nothing reads back); any other block, and every block of a
    // target that refuses direct writes, is written through the cache. CloseDisk makes both durable.
    static constexpr std::size_t kDirectWriteAlignment = 4096;

    explicit DiskWriteManager(StorageSystem& storage = DefaultStorageSystem(),
                              std::chrono::milliseconds retryPause = std::chrono::milliseconds(3000));
    virtual ~DiskWriteManager();
    DiskWriteManager(const DiskWriteManager&) = delete;
    DiskWriteManager& operator=(const DiskWriteManager&) = delete;

    void SetDevicePath(const std::string& path) { devicePath_ = path; }
    const std::string& DevicePath() const { return devicePath_; }
    // With `zero`, the ranges no block supplies are zeroed: each gap before a block as the block is written, the
    // rest of the target by ZeroRestOfTarget, so that the target ends as the streamed disk whatever it held. Without
    // (the default), they keep what the target held.
    void SetZeroUnallocated(bool zero) { zeroUnallocated_ = zero; }
    // When set, every block written is recorded there, so that the target can be verified afterwards.
    void SetBlockDigests(StreamedBlockDigests* digests) { digests_ = digests; }

    // Opens the target disk for writing, claimed exclusively, and erases every signature on it (partition tables
    // at both ends, filesystem, swap and RAID superblocks), so that nothing it held before outlives the restore.
    // False, logged and with FailureText set, when it is not a disk of this machine, holds the running system or
    // a mounted volume, cannot be opened or cannot be wiped: the first WriteData then fails.
    bool InitDiskForRestore();
    // Why InitDiskForRestore or ExtendPartitionTable failed, in the operator's words; empty after it succeeded.
    const std::string& FailureText() const { return failure_; }

    // Writes `length` bytes of `data` at the block's place. False when the data is absent (a block that did not
    // decode), when the target is not open, when the block number is negative or from 2^31 on or the block's bytes
    // reach past the target's end (nothing is written then), or when five attempts failed; the attempts are
    // `retryPause` apart.
    bool WriteData(const std::uint8_t* data, std::int32_t& length, std::int64_t& blockNumber);

    // When unallocated ranges are zeroed: zeroes the target from the end of the last block on. Called once the
    // last block is written. False, logged, when the target is not open or zeroing failed: the restore has then
    // failed.
    bool ZeroRestOfTarget();

    // Once the last block is written (and the rest zeroed): makes the data durable, then, on a target larger than
    // the streamed disk, extends the disk's GUID partition table to the target's end. False, logged and with
    // FailureText set, when either fails: the restore has then failed.
    bool ExtendPartitionTable();
    // What ExtendPartitionTable rewrote, with the bytes the restore had written there.
    const std::vector<RewrittenRange>& PartitionTableRewrites() const { return tableRewrites_; }

    // Makes everything written so far durable. False, logged, when it could not be: the restore has then failed.
    virtual bool FlushWritten();

    // Makes everything written durable, refreshes the disk's properties and closes it. False when data could not
    // be made durable: such a restore has not succeeded. Closing a writer that is not open answers true.
    bool CloseDisk();

    // -1 until a block has been written. May be read from another thread (progress, tests).
    std::int32_t LastBlockNumber() const { return lastBlockNumber_.load(); }
    double BytesWritten() const { return bytesWritten_; }

protected:
    // One write attempt of the whole buffer at `offset`; the bytes written, or -1 with errno set.
    virtual long long WriteOnce(const std::uint8_t* data, std::size_t length, long long offset);
    // The pause between a failed attempt and the next.
    virtual void PauseBeforeRetry();
    // Zeroes `length` bytes of the target from `offset`; false, logged, when it fails.
    virtual bool ZeroRange(std::uint64_t offset, std::uint64_t length);

private:
    // Direct writes from now on, when the target takes them.
    void StartDirectWrites();
    // Writes through the page cache from now on.
    void StopDirectWrites();

    StorageSystem& storage_;
    std::unique_ptr<RestoreTargetDevice> target_;
    std::string devicePath_;
    std::string failure_;
    std::vector<RewrittenRange> tableRewrites_;
    double bytesWritten_ = 0.0;
    std::atomic<std::int32_t> lastBlockNumber_{-1};
    std::chrono::milliseconds retryPause_;
    bool direct_ = false;
    bool zeroUnallocated_ = false;
    StreamedBlockDigests* digests_ = nullptr;
    std::uint64_t coveredUpTo_ = 0;  // every byte before it was written or zeroed (when zeroing)
};
