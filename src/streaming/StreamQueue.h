// The bounded queue between the streaming receive thread (the one producer) and the session's restore thread
// (the one consumer): a fixed number of slots allocated up front, a FIFO of the filled ones, one mutex and two
// condition variables (a slot was queued; a slot was freed). Closing the queue when the connection ends wakes
// every waiter, so neither thread can sleep on a peer that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class StreamQueue {
public:
    static constexpr int kMaxElements = 200;
    // The largest data block the server may send: 512 KiB of disk data with room for its headers and for the
    // growth of incompressible data.
    static constexpr std::size_t kSlotSize = 528392;

    explicit StreamQueue(int maxElements = kMaxElements, std::size_t slotSize = kSlotSize);
    StreamQueue(const StreamQueue&) = delete;
    StreamQueue& operator=(const StreamQueue&) = delete;

    // Copies one block into the next slot, waiting while every slot is taken. False, with nothing queued, when
    // the block is larger than a slot or the queue was closed.
    bool Push(const std::uint8_t* data, std::size_t length, double timeStamp);

    // Takes the oldest block without waiting: copies it to `destination` (at least SlotSize() bytes), sets
    // `length` and frees its slot. False when nothing is queued.
    bool PopInto(std::uint8_t* destination, std::int32_t& length);

    // Waits at most `limit` for a block to be queued. Returns at once when one is queued or the queue is closed.
    void WaitForBlock(std::chrono::milliseconds limit);

    // Drops every queued block.
    void Flush();

    // The connection has ended: every waiter wakes and Push refuses from now on. Queued blocks stay takeable.
    void Close();
    bool IsClosed() const;

    int Count() const;
    std::size_t SlotSize() const { return slotSize_; }

private:
    struct Slot {
        bool inUse = false;
        std::int32_t length = 0;
        double timeStamp = 0.0;
        std::uint8_t* data = nullptr;
    };

    // Removes the oldest slot from the FIFO and frees it; the caller holds the mutex.
    void ReleaseOldestLocked();

    const int maxElements_;
    const std::size_t slotSize_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::vector<Slot> slots_;
    std::deque<int> fifo_;
    int count_ = 0;
    int writeIndex_ = 0;  // touched by the producer only
    bool closed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable freed_;
};
