/*
 * Exercises a fixed ring of equal-size slots that carries blocks from a producer to a consumer.
 * Push copies a block into the next free slot and waits while every slot is full, and PopInto
 * copies the oldest block out with its length. ClaimSlot and QueueClaimedSlot let a producer fill
 * a slot in place, and Borrow lends the oldest slot through a Lease that keeps it, and the queue,
 * until the lease is reset or reused. Close wakes waiting producers and consumers but leaves
 * queued blocks takeable, and Flush empties the ring. The threaded tests rely on short sleeps to
 * see that a call is still blocked.
 */
#include "streaming/StreamQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fills the block with consecutive byte values starting at seed, so block 3 of length 13 reads 3,
// 4, ... 15, and a shifted or truncated copy fails the comparison.
std::vector<std::uint8_t> Block(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> data(length);
    std::iota(data.begin(), data.end(), seed);
    return data;
}

TEST(StreamQueueTest, BlocksComeOutInOrderWithTheirLengthsAcrossTheRing) {
    StreamQueue queue(3, 64);
    std::vector<std::uint8_t> out(queue.SlotSize());
    std::int32_t length = -1;
    // An empty queue answers a pop at once with false instead of waiting.
    EXPECT_FALSE(queue.PopInto(out.data(), length));
    // Seven blocks through three slots: the write index wraps twice.
    for (std::uint8_t i = 0; i < 7; ++i) {
        // Each pass pushes and pops one block, so the three slots are reused in turn, and lengths
        // 10 to 16 make a length read from the wrong slot show.
        const auto block = Block(10 + i, i);
        ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
        ASSERT_TRUE(queue.PopInto(out.data(), length));
        ASSERT_EQ(length, 10 + i);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin()));
    }
    // A block of exactly the slot size (64) fits, and the one-byte block behind it proves that
    // each slot keeps its own length.
    const auto a = Block(64, 1), b = Block(1, 2);
    ASSERT_TRUE(queue.Push(a.data(), a.size(), 0));
    ASSERT_TRUE(queue.Push(b.data(), b.size(), 0));
    EXPECT_EQ(queue.Count(), 2);
    ASSERT_TRUE(queue.PopInto(out.data(), length));
    EXPECT_EQ(length, 64);
    ASSERT_TRUE(queue.PopInto(out.data(), length));
    EXPECT_EQ(length, 1);
    // The single byte of b, whose seed is 2, overwrote the first byte left by a, whose seed was 1.
    EXPECT_EQ(out[0], 2);
}

TEST(StreamQueueTest, RefusesABlockLargerThanASlot) {
    StreamQueue queue(2, 16);
    const auto big = Block(17, 0);
    // One byte over the slot size of 16 is refused without blocking and without taking a slot.
    EXPECT_FALSE(queue.Push(big.data(), big.size(), 0));
    EXPECT_EQ(queue.Count(), 0);
}

TEST(StreamQueueTest, AFullQueueHoldsTheProducerUntilABlockIsTaken) {
    StreamQueue queue(2, 8);
    const auto block = Block(8, 0);
    ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
    ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        EXPECT_TRUE(queue.Push(block.data(), block.size(), 0));
        pushed = true;
    });
    // The sleep gives the producer time to block; had Push returned with both slots full, pushed
    // would already be true.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(pushed);
    std::vector<std::uint8_t> out(queue.SlotSize());
    std::int32_t length = 0;
    // Taking one block frees a slot, so the blocked Push finishes and the count is back at 2.
    ASSERT_TRUE(queue.PopInto(out.data(), length));
    producer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(queue.Count(), 2);
}

TEST(StreamQueueTest, ClosingWakesABlockedProducerAndAWaitingConsumer) {
    StreamQueue queue(1, 8);
    const auto block = Block(8, 0);
    ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
    // With the single slot full this Push blocks until Close makes it return false.
    std::thread producer([&] { EXPECT_FALSE(queue.Push(block.data(), block.size(), 0)); });
    queue.Close();
    producer.join();
    // Queued blocks stay takeable after the close; then waiting returns at once.
    std::vector<std::uint8_t> out(queue.SlotSize());
    std::int32_t length = 0;
    EXPECT_TRUE(queue.PopInto(out.data(), length));
    // After a close WaitForBlock returns at once despite the one-hour limit; otherwise the test
    // would hang here.
    queue.WaitForBlock(std::chrono::hours(1));
    EXPECT_FALSE(queue.PopInto(out.data(), length));
}

TEST(StreamQueueTest, AQueuedBlockEndsTheConsumersWait) {
    StreamQueue queue(2, 8);
    std::thread producer([&] {
        const auto block = Block(8, 0);
        queue.Push(block.data(), block.size(), 0);
    });
    // The count is read before the join, so it is this wait, not the join, that saw the block
    // arrive.
    queue.WaitForBlock(std::chrono::hours(1));
    EXPECT_EQ(queue.Count(), 1);
    producer.join();
}

TEST(StreamQueueTest, FlushDropsEverythingAndFreesTheSlots) {
    StreamQueue queue(2, 8);
    const auto block = Block(8, 0);
    ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
    ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
    // Flush frees both slots, so the next two pushes succeed without blocking.
    queue.Flush();
    EXPECT_EQ(queue.Count(), 0);
    ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
    ASSERT_TRUE(queue.Push(block.data(), block.size(), 0));
    EXPECT_EQ(queue.Count(), 2);
}

TEST(StreamQueueTest, ClaimedSlotsAreQueuedInOrderAndLentUntilTheLeaseEnds) {
    auto queue = std::make_shared<StreamQueue>(2, 16);
    for (const std::string text : {"first", "second!"}) {
        // The slot is written through the returned pointer; the block reaches consumers only when
        // QueueClaimedSlot records its length.
        std::uint8_t* slot = queue->ClaimSlot();
        ASSERT_NE(slot, nullptr);
        std::copy(text.begin(), text.end(), slot);
        queue->QueueClaimedSlot(text.size(), 0);
    }
    const auto text = [](const StreamQueue::Lease& lease) {
        return std::string(reinterpret_cast<const char*>(lease.Data()), static_cast<std::size_t>(lease.Length()));
    };
    StreamQueue::Lease lease;
    // Borrow takes the block out of the count but keeps its slot lent, so with capacity 2 one slot
    // is lent and one is queued.
    ASSERT_TRUE(StreamQueue::Borrow(queue, lease));
    EXPECT_EQ(text(lease), "first");
    EXPECT_EQ(queue->Count(), 1);

    // One slot lent, one queued: the producer waits until the lease ends.
    std::atomic<bool> claimed{false};
    std::thread producer([&] {
        EXPECT_NE(queue->ClaimSlot(), nullptr);
        claimed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(claimed);
    // Resetting the lease gives the slot back, which lets the waiting ClaimSlot return.
    lease.Reset();
    producer.join();
    EXPECT_TRUE(claimed);

    // Taking the next block gives up the one held before; the lease keeps the queue it came from.
    ASSERT_TRUE(StreamQueue::Borrow(queue, lease));
    EXPECT_EQ(text(lease), "second!");
    // A Borrow on an empty queue fails and also empties the lease, giving back the slot it held.
    EXPECT_FALSE(StreamQueue::Borrow(queue, lease));
    EXPECT_FALSE(lease);
    ASSERT_TRUE(queue->Push(reinterpret_cast<const std::uint8_t*>("last"), 4, 0));
    ASSERT_TRUE(StreamQueue::Borrow(queue, lease));
    // The lease was taken from the shared_ptr and shares ownership of the queue, so dropping the
    // test's pointer leaves the lent data readable.
    queue.reset();
    EXPECT_EQ(text(lease), "last");
}

}  // namespace
