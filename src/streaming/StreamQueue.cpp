#include "streaming/StreamQueue.h"

#include <cstring>
#include <iostream>

#include "logging/LoggingFacade.h"

StreamQueue::StreamQueue(int maxElements, std::size_t slotSize)
    : maxElements_(maxElements),
      slotSize_(slotSize),
      storage_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(maxElements) * slotSize)),
      slots_(static_cast<std::size_t>(maxElements)) {
    LOG_SCOPE("StreamQueue::StreamQueue");
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].data = storage_.get() + i * slotSize_;
    }
    LogInfo("StreamQueue Initialized : maxElementInQueue : ", maxElements_, " ::queueBuffMaxSize :::", slotSize_);
}

bool StreamQueue::Push(const std::uint8_t* data, std::size_t length, double timeStamp) {
    if (length > slotSize_) {
        return false;
    }
    Slot* slot = nullptr;
    {
        std::unique_lock lock(mutex_);
        // A slot leaves the FIFO before the consumer has copied it out, so the write slot must also be free.
        freed_.wait(lock, [&] { return closed_ || (count_ < maxElements_ && !slots_[writeIndex_].inUse); });
        if (closed_) {
            return false;
        }
        slot = &slots_[writeIndex_];
    }
    // The slot is neither queued nor in use: only this thread touches it until it is queued below.
    std::memcpy(slot->data, data, length);
    slot->length = static_cast<std::int32_t>(length);
    if (timeStamp > 0) {
        slot->timeStamp = timeStamp;
    }
    {
        std::lock_guard lock(mutex_);
        slot->inUse = true;
        fifo_.push_back(writeIndex_);
        ++count_;
    }
    queued_.notify_one();
    writeIndex_ = (writeIndex_ + 1) % maxElements_;
    return true;
}

bool StreamQueue::PopInto(std::uint8_t* destination, std::int32_t& length) {
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            return false;
        }
        index = fifo_.front();
        fifo_.pop_front();
        --count_;
    }
    // Popped but still in use: the producer cannot reuse the slot while its data is copied out.
    Slot& slot = slots_[index];
    std::memcpy(destination, slot.data, static_cast<std::size_t>(slot.length));
    length = slot.length;
    {
        std::lock_guard lock(mutex_);
        slot.inUse = false;
    }
    freed_.notify_one();
    return true;
}

void StreamQueue::WaitForBlock(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, limit, [&] { return closed_ || count_ > 0; });
}

void StreamQueue::ReleaseOldestLocked() {
    slots_[fifo_.front()].inUse = false;
    fifo_.pop_front();
    --count_;
}

void StreamQueue::Flush() {
    std::cout << "############### Going to Flush queue ::::" << std::endl;
    {
        std::lock_guard lock(mutex_);
        while (count_ > 0) {
            ReleaseOldestLocked();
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
