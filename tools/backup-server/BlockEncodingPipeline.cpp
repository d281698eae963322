/*
 * Runs a bounded producer-consumer queue. Workers claim block indices in order under mutex_, read
 * each block under readMutex_, encode it outside any lock, and leave it in a ring of slots. Next
 * takes the slots in index order, so blocks come out in sequence whichever worker finishes first.
 */
#include "BlockEncodingPipeline.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "StreamBlockEncoder.h"
#include "streaming/DataBlockLayout.h"

namespace {

// With two slots per worker, 4 workers get 8 slots: a worker may claim block 8 only once the
// sender has taken block 0, since 8 - 1 < 8.
constexpr int kSlotsPerWorker = 2;

}  // namespace

int BlockEncodingPipeline::DefaultWorkers() {
    // hardware_concurrency may answer 0; the clamp turns that into 1.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
}

BlockEncodingPipeline::BlockEncodingPipeline(DiskImageSource& disk, std::vector<std::int64_t> blocks,
                                             const ServerConfig& config, int workers)
    : disk_(disk), blocks_(std::move(blocks)), slots_(static_cast<std::size_t>(workers * kSlotsPerWorker)) {
    for (int i = 0; i < workers; ++i) {
        workers_.emplace_back([this, &config] { Work(config); });
    }
}

BlockEncodingPipeline::~BlockEncodingPipeline() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void BlockEncodingPipeline::Work(const ServerConfig& config) {
    std::vector<std::uint8_t> data(data_block::kDiskBlockSize);
    std::exception_ptr setupError;
    std::optional<StreamBlockEncoder> encoder;
    try {
        encoder.emplace(config.Blocks, config.NewerGeneration(), config.StreamPassword);
    } catch (...) {
        setupError = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        // Claims wait while every slot is ahead of the sender; block i reuses the slot of block i
        // - size only after that block was taken.
        changed_.wait(lock, [&] { return stop_ || next_ >= blocks_.size() || next_ - taken_ < slots_.size(); });
        if (stop_ || next_ >= blocks_.size()) {
            return;
        }
        const std::size_t index = next_++;
        Slot& slot = slots_[index % slots_.size()];
        lock.unlock();
        // A failed encoder setup is handed on with each block, so the sender sees it when Next
        // rethrows it.
        std::exception_ptr error = setupError;
        if (!error) {
            try {
                std::size_t length = 0;
                {
                    std::lock_guard read(readMutex_);
                    length = disk_.ReadBlock(blocks_[index], data.data());
                }
                encoder->Encode(blocks_[index], data.data(), length, slot.encoded);
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        slot.error = error;
        slot.ready = true;
        changed_.notify_all();
    }
}

bool BlockEncodingPipeline::Next(std::vector<std::uint8_t>& encoded) {
    std::unique_lock lock(mutex_);
    if (taken_ >= blocks_.size()) {
        return false;
    }
    Slot& slot = slots_[taken_ % slots_.size()];
    // The sender waits on its own slot, not on any finished block, which keeps the output in
    // order.
    changed_.wait(lock, [&] { return slot.ready; });
    slot.ready = false;
    ++taken_;
    // Wakes a worker waiting for a free slot, since taken_ just advanced.
    changed_.notify_all();
    if (slot.error) {
        std::rethrow_exception(std::exchange(slot.error, nullptr));
    }
    std::swap(encoded, slot.encoded);
    return true;
}
