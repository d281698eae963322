/*
 * Runs one writer thread that drains a FIFO of decoded blocks into DiskWriteManager while the
 * restore thread decodes into another buffer. The restore thread calls FreeBuffer and then Write
 * for each block; Run pops each job, writes it without holding the mutex and returns its buffer to
 * free_. One condition variable signals every change of free_, jobs_, writing_ and failed_.
 */
#include "streaming/DiskWriteThread.h"

#include <new>

#include "logging/LoggingFacade.h"

DiskWriteThread::DiskWriteThread(DiskWriteManager& writer, std::atomic<std::int64_t>& bytesWritten,
                                 std::size_t bufferCapacity, std::int64_t flushInterval)
    : writer_(writer),
      bytesWritten_(bytesWritten),
      flushInterval_(flushInterval),
      capacity_((bufferCapacity + DiskWriteManager::kDirectWriteAlignment - 1) /
                DiskWriteManager::kDirectWriteAlignment * DiskWriteManager::kDirectWriteAlignment) {
    for (int i = 0; i < kBuffers; ++i) {
        // Memory is taken from the system only where a block is decoded into it.
        auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(DiskWriteManager::kDirectWriteAlignment, capacity_));
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        buffers_.emplace_back(data);
        // Pushed in reverse order, so FreeBuffer answers buffer 0 first.
        free_.push_back(kBuffers - 1 - i);
    }
    thread_ = std::thread([this] { Run(); });
}

DiskWriteThread::~DiskWriteThread() {
    {
        std::lock_guard lock(mutex_);
        // Run stops only once jobs_ is empty, so blocks already handed over are still drained
        // before join returns.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::uint8_t* DiskWriteThread::FreeBuffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
    if (failed_) {
        return nullptr;
    }
    filling_ = free_.back();
    free_.pop_back();
    return buffers_[static_cast<std::size_t>(filling_)].get();
}

void DiskWriteThread::Write(std::int32_t length, std::int64_t blockNumber) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{filling_, length, blockNumber});
        filling_ = -1;
    }
    changed_.notify_all();
}

bool DiskWriteThread::WaitUntilWritten() {
    std::unique_lock lock(mutex_);
    // writing_ covers the job that was already popped but is still being written.
    changed_.wait(lock, [&] { return jobs_.empty() && !writing_; });
    return !failed_;
}

void DiskWriteThread::Run() {
    // The writer's records go to the restore log, as they would from the restore thread.
    resurgo::logging::BindThreadLogger();
    std::int64_t unflushed = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            break;
        }
        Job job = jobs_.front();
        jobs_.pop_front();
        if (!failed_) {
            writing_ = true;
            // The mutex is released during the write, so the restore thread can take buffers and
            // queue jobs meanwhile.
            lock.unlock();
            bool written =
                writer_.WriteData(buffers_[static_cast<std::size_t>(job.buffer)].get(), job.length, job.blockNumber);
            if (written) {
                bytesWritten_.fetch_add(job.length, std::memory_order_relaxed);
                unflushed += job.length;
                // With the 128 MiB interval and full 512 KiB blocks, every 256th block is followed
                // by a flush.
                if (unflushed >= flushInterval_) {
                    written = writer_.FlushWritten();
                    unflushed = 0;
                }
            }
            lock.lock();
            writing_ = false;
            // Once failed_ is set, later jobs are popped and their buffers freed without being
            // written.
            failed_ = failed_ || !written;
        }
        free_.push_back(job.buffer);
        changed_.notify_all();
    }
    lock.unlock();
    resurgo::logging::UnbindThreadLogger();
}
