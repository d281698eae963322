// The bounded queue between the streaming receive thread (the one producer) and the session's restore thread
// (the one consumer): a fixed number of slots allocated up front, a FIFO of the filled ones, one mutex and two
// condition variables (a slot was queued; a slot was freed). Closing the queue when the connection ends wakes
// every waiter, so neither thread can sleep on a peer that is gone.
//
// A block may be copied in and out (Push, PopInto), or assembled and read where it lies: the producer fills a
// slot it has claimed (ClaimSlot, QueueClaimedSlot) and the consumer borrows the oldest queued slot (Borrow),
// which stays its own until the lease ends. Free slots are handed out most recently freed first, so a consumer
// that keeps up touches only a few slots' memory.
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

    // A queued block the consumer reads in place; its slot is freed when the lease ends or is reset.
    class Lease {
    public:
        Lease() = default;
        ~Lease() { Reset(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        const std::uint8_t* Data() const { return data_; }
        std::int32_t Length() const { return length_; }
        explicit operator bool() const { return data_ != nullptr; }
        // Frees the slot now.
        void Reset();

    private:
        friend class StreamQueue;
        std::shared_ptr<StreamQueue> queue_;
        int index_ = -1;
        const std::uint8_t* data_ = nullptr;
        std::int32_t length_ = 0;
    };

    explicit StreamQueue(int maxElements = kMaxElements, std::size_t slotSize = kSlotSize);
    StreamQueue(const StreamQueue&) = delete;
    StreamQueue& operator=(const StreamQueue&) = delete;

    // Copies one block into a free slot and queues it, waiting while every slot is taken. False, with nothing
    // queued, when the block is larger than a slot or the queue was closed.
    bool Push(const std::uint8_t* data, std::size_t length, double timeStamp);

    // Claims a free slot for the producer to fill (SlotSize() bytes), waiting while every slot is taken; null once
    // the queue is closed. The producer holds at most one claimed slot.
    std::uint8_t* ClaimSlot();
    // Queues the claimed slot with its first `length` bytes (at most SlotSize()).
    void QueueClaimedSlot(std::size_t length, double timeStamp);

    // Takes the oldest block without waiting: copies it to `destination` (at least SlotSize() bytes), sets
    // `length` and frees its slot. False when nothing is queued.
    bool PopInto(std::uint8_t* destination, std::int32_t& length);

    // Takes the oldest block without waiting and lends it to `lease` (which gives up what it held before). False
    // when nothing is queued. `self` is this queue: the lease keeps it alive until the slot is freed.
    static bool Borrow(const std::shared_ptr<StreamQueue>& self, Lease& lease);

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
        std::int32_t length = 0;
        double timeStamp = 0.0;
        std::uint8_t* data = nullptr;
    };

    // Removes the oldest slot from the FIFO; the caller holds the mutex.
    int TakeOldestLocked();
    void FreeSlot(int index);

    const int maxElements_;
    const std::size_t slotSize_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::vector<Slot> slots_;
    std::deque<int> fifo_;
    std::vector<int> free_;  // slots neither queued, claimed nor lent; the last one freed is handed out first
    int count_ = 0;
    int claimed_ = -1;  // touched by the producer only
    bool closed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable freed_;
};
