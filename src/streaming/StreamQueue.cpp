/*
 * Implements the slot queue. All slots live in one uninitialised allocation. A slot index moves
 * from free_ to claimed_, then into the FIFO, then out to a copier or a lease, and back to free_.
 * Every move happens under mutex_, but the bytes are copied outside it, because a slot in transit
 * belongs to one thread only. count_ follows the FIFO's length and is bounded by maxElements_.
 */
#include "streaming/StreamQueue.h"

#include <cstring>

#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"

StreamQueue::StreamQueue(int maxElements, std::size_t slotSize)
    : maxElements_(maxElements),
      slotSize_(slotSize),
      storage_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(maxElements) * slotSize)),
      slots_(static_cast<std::size_t>(maxElements)) {
    LOG_SCOPE("StreamQueue::StreamQueue");
    free_.reserve(slots_.size());
    // With three slots, free_ becomes {2, 1, 0}, and its back is taken first.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].data = storage_.get() + i * slotSize_;
        // Slot 0 is handed out first.
        free_.push_back(static_cast<int>(slots_.size() - 1 - i));
    }
    LogInfo("StreamQueue Initialized : maxElementInQueue : ", maxElements_, " ::queueBuffMaxSize :::", slotSize_);
}

std::uint8_t* StreamQueue::ClaimSlot() {
    std::unique_lock lock(mutex_);
    // A slot already claimed is returned again without waiting, so the producer never holds two.
    if (claimed_ < 0) {
        freed_.wait(lock, [&] { return closed_ || (count_ < maxElements_ && !free_.empty()); });
        // Closing wins over a free slot: once closed, no new slot is claimed.
        if (closed_) {
            return nullptr;
        }
        claimed_ = free_.back();
        free_.pop_back();
    }
    return slots_[static_cast<std::size_t>(claimed_)].data;
}

void StreamQueue::QueueClaimedSlot(std::size_t length, double timeStamp) {
    {
        std::lock_guard lock(mutex_);
        if (claimed_ < 0) {
            return;
        }
        Slot& slot = slots_[static_cast<std::size_t>(claimed_)];
        slot.length = static_cast<std::int32_t>(length);
        // A zero or negative stamp leaves the one the slot kept from its previous block.
        if (timeStamp > 0) {
            slot.timeStamp = timeStamp;
        }
        fifo_.push_back(claimed_);
        ++count_;
        claimed_ = -1;
    }
    // Notified after the lock is released, so the woken consumer does not block on the mutex at
    // once.
    queued_.notify_one();
}

bool StreamQueue::Push(const std::uint8_t* data, std::size_t length, double timeStamp) {
    // Checked before claiming, so an oversized block neither waits nor holds a slot.
    if (length > slotSize_) {
        return false;
    }
    std::uint8_t* slot = ClaimSlot();
    if (slot == nullptr) {
        return false;
    }
    // The claimed slot is neither queued nor lent: only this thread touches it until it is queued.
    std::memcpy(slot, data, length);
    QueueClaimedSlot(length, timeStamp);
    return true;
}

int StreamQueue::TakeOldestLocked() {
    const int index = fifo_.front();
    fifo_.pop_front();
    --count_;
    return index;
}

void StreamQueue::FreeSlot(int index) {
    {
        std::lock_guard lock(mutex_);
        // Pushed on the back, where ClaimSlot takes from, so the slot just freed is reused next.
        free_.push_back(index);
    }
    freed_.notify_one();
}

bool StreamQueue::PopInto(std::uint8_t* destination, std::int32_t& length) {
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            return false;
        }
        index = TakeOldestLocked();
    }
    // Taken but not yet free: the producer cannot reuse the slot while its data is copied out.
    const Slot& slot = slots_[static_cast<std::size_t>(index)];
    std::memcpy(destination, slot.data, static_cast<std::size_t>(slot.length));
    length = slot.length;
    FreeSlot(index);
    return true;
}

bool StreamQueue::Borrow(const std::shared_ptr<StreamQueue>& self, Lease& lease) {
    // The lease gives up its previous slot first, so a false return leaves it empty.
    lease.Reset();
    int index = 0;
    {
        std::lock_guard lock(self->mutex_);
        if (self->count_ == 0) {
            return false;
        }
        index = self->TakeOldestLocked();
    }
    const Slot& slot = self->slots_[static_cast<std::size_t>(index)];
    lease.queue_ = self;
    lease.index_ = index;
    lease.data_ = slot.data;
    lease.length_ = slot.length;
    return true;
}

void StreamQueue::Lease::Reset() {
    if (queue_) {
        queue_->FreeSlot(index_);
    }
    queue_.reset();
    index_ = -1;
    data_ = nullptr;
    length_ = 0;
}

void StreamQueue::WaitForBlock(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns nothing: a timeout, a close and a queued block all end the wait alike, so callers
    // look at the queue again.
    queued_.wait_for(lock, limit, [&] { return closed_ || count_ > 0; });
}

void StreamQueue::Flush() {
    resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                   "############### Going to Flush queue ::::\n");
    {
        std::lock_guard lock(mutex_);
        // Only queued blocks are freed; a claimed slot and slots out on lease are untouched.
        while (count_ > 0) {
            free_.push_back(TakeOldestLocked());
        }
    }
    freed_.notify_all();
}

void StreamQueue::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    queued_.notify_all();
    freed_.notify_all();
}

bool StreamQueue::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

int StreamQueue::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}
