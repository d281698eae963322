/*
 * A reader thread fills a ring of slots with consecutive blocks of the range, and Next hands them
 * out in the same order. The counters produced_ and taken_ are guarded by mutex_ and signalled on
 * changed_. The thread refills a slot only after the caller has moved past it, and Next reads a
 * slot only after the thread has published it. A failed read or a stop ends the thread and sets
 * finished_.
 */
#include "vhdlib/ImageReadAhead.h"

#include <algorithm>
#include <stdexcept>

#include "logging/LoggingFacade.h"

// blockCount_ rounds up: 10 MiB in 4 MiB units gives 3 blocks. At least two slots are kept; with
// one, the bound in Run would stay at 1 after the first Next, so block 1 would wait forever.
ImageReadAhead::ImageReadAhead(CVHDFile& image, std::uint64_t offset, std::uint64_t length, std::size_t unit,
                               std::size_t depth)
    : image_(image),
      offset_(offset),
      length_(length),
      unit_(unit),
      blockCount_((length + unit - 1) / unit),
      slots_(std::max<std::size_t>(depth, 2)) {
    for (Slot& slot : slots_) {
        slot.Buffer.resize(unit);
    }
    // Started only once every slot has its buffer, since Run writes into them at once.
    thread_ = std::thread(&ImageReadAhead::Run, this, resurgo::logging::BoundLoggerName());
}

ImageReadAhead::~ImageReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

const ImageReadAhead::Block& ImageReadAhead::Next() {
    std::unique_lock lock(mutex_);
    // The thread ends early only after a failed read, which the caller has been given already.
    changed_.wait(lock, [this] { return produced_ > taken_ || finished_; });
    if (produced_ == taken_) {
        throw std::out_of_range("no further block in the range");
    }
    const Slot& slot = slots_[taken_ % slots_.size()];
    ++taken_;  // gives back the block returned before
    // Reading the slot after unlocking holds: taken_ is now k + 1, so the thread's bound stops
    // short of block k + slots until the following Next.
    lock.unlock();
    changed_.notify_all();
    if (slot.Error) {
        std::rethrow_exception(slot.Error);
    }
    return slot.Result;
}

void ImageReadAhead::Run(const std::string& loggerName) {
    resurgo::logging::BindThreadLoggerByName(loggerName);
    for (std::uint64_t block = 0; block < blockCount_; ++block) {
        {
            // Every slot but the one the caller holds may be filled.
            std::unique_lock lock(mutex_);
            // With 4 slots the bound starts at 4, so blocks 0 to 3 fill every slot. After the
            // second Next it is 5, so block 4 reuses slot 0, whose block 0 the caller has given
            // back.
            changed_.wait(lock,
                          [&] { return stopping_ || block < std::max<std::uint64_t>(taken_, 1) - 1 + slots_.size(); });
            if (stopping_) {
                break;
            }
        }
        Slot& slot = slots_[block % slots_.size()];
        const std::uint64_t position = offset_ + block * unit_;
        // The last block is shorter: block 2 of a 10 MiB range in 4 MiB units reads 10 - 8 = 2
        // MiB.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(unit_, length_ - block * unit_));
        // The slot is reused, so what its previous block left is cleared first.
        slot.Result = {};
        slot.Error = nullptr;
        try {
            slot.Result.Allocated = image_.IsRangeAllocated(position, length);
            if (slot.Result.Allocated) {
                // Only the entries that DamagedBlocks gains past this size during the read are
                // this block's.
                const std::size_t damagedBefore = image_.DamagedBlocks().size();
                image_.Read(slot.Buffer.data(), position, length, slot.Result.Got);
                slot.Result.Data = slot.Buffer.data();
                slot.Result.Damaged.assign(image_.DamagedBlocks().begin() + static_cast<std::ptrdiff_t>(damagedBefore),
                                           image_.DamagedBlocks().end());
            }
        } catch (...) {
            slot.Error = std::current_exception();
        }
        {
            // Set under the lock so that Next sees the slot's result once it sees the count.
            std::lock_guard lock(mutex_);
            produced_ = block + 1;
        }
        changed_.notify_all();
        // Next raises this error for the block, and after it out_of_range, since finished_
        // follows.
        if (slot.Error) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    resurgo::logging::UnbindThreadLogger();
}
