// Writes the decoded blocks of a direct-streaming restore on a thread of its own, in the order they are handed
// over, so that the restore thread decodes the next block while the previous one goes to the disk. It owns the
// few buffers the blocks are decoded into (aligned for direct writes): a block waits for a free buffer, so the
// restore thread never runs more than that many blocks ahead of the disk. After a failed write nothing more is
// written. Written data is made durable at intervals while the stream goes on, so that little is left for the
// flush at the end; a failed flush counts as a failed write. Used by the session's restore thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "streaming/DiskWriteManager.h"

class DiskWriteThread {
public:
    static constexpr int kBuffers = 2;
    // Written data is made durable after every this many bytes.
    static constexpr std::int64_t kFlushInterval = std::int64_t{128} << 20;

    // Writes through `writer`, which is open; adds the length of every block written to `bytesWritten`, and
    // flushes after every `flushInterval` bytes.
    DiskWriteThread(DiskWriteManager& writer, std::atomic<std::int64_t>& bytesWritten, std::size_t bufferCapacity,
                    std::int64_t flushInterval = kFlushInterval);
    // Writes what was handed over (unless a write failed), then ends the thread.
    ~DiskWriteThread();
    DiskWriteThread(const DiskWriteThread&) = delete;
    DiskWriteThread& operator=(const DiskWriteThread&) = delete;

    // A buffer of BufferCapacity() bytes to decode the next block into, waiting while every buffer is handed
    // over; null once a write has failed.
    std::uint8_t* FreeBuffer();
    std::size_t BufferCapacity() const { return capacity_; }
    // Hands over the buffer FreeBuffer answered last: its first `length` bytes go to block `blockNumber`.
    void Write(std::int32_t length, std::int64_t blockNumber);
    // Waits until every block handed over was written; false when a write failed.
    bool WaitUntilWritten();

private:
    struct Job {
        int buffer;
        std::int32_t length;
        std::int64_t blockNumber;
    };
    struct FreeDeleter {
        void operator()(std::uint8_t* data) const { std::free(data); }
    };

    void Run();

    DiskWriteManager& writer_;
    std::atomic<std::int64_t>& bytesWritten_;
    const std::int64_t flushInterval_;
    const std::size_t capacity_;
    std::vector<std::unique_ptr<std::uint8_t, FreeDeleter>> buffers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> free_;
    std::deque<Job> jobs_;
    int filling_ = -1;  // the buffer FreeBuffer answered last
    bool writing_ = false;
    bool failed_ = false;
    bool stop_ = false;
    std::thread thread_;
};
