/*
 * Tests TimerQueue, which runs callbacks on its own thread after a delay, once or again at the
 * period given as the third argument of Start. Start returns an id for Cancel, which reports
 * whether the timer was still there. The tests learn that the queue has moved past a point by
 * starting a later timer and waiting for it.
 */
#include "platform/TimerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;

TEST(TimerQueue, OneShotRunsOnceOnTheQueueThread) {
    TimerQueue queue;
    std::promise<std::thread::id> ran;
    std::atomic<int> runs{0};
    const TimerQueue::TimerId id = queue.Start(10ms, [&] {
        if (runs++ == 0) {
            ran.set_value(std::this_thread::get_id());
        }
    });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
    // A one-shot timer is gone after its run; a later timer shows the queue went past it.
    std::promise<void> later;
    queue.Start(30ms, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_EQ(runs.load(), 1);
    // Cancel returns false for a one-shot timer that has already run.
    EXPECT_FALSE(queue.Cancel(id));
}

TEST(TimerQueue, PeriodicRunsUntilCancelled) {
    TimerQueue queue;
    std::atomic<int> runs{0};
    std::promise<void> thirdRun;
    const TimerQueue::TimerId id = queue.Start(
        0ms,
        [&] {
            if (++runs == 3) {
                thirdRun.set_value();
            }
        },
        5ms);
    thirdRun.get_future().wait();
    EXPECT_TRUE(queue.Cancel(id));
    const int afterCancel = runs.load();
    std::promise<void> later;
    queue.Start(30ms, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_EQ(runs.load(), afterCancel);
}

TEST(TimerQueue, CancelBeforeDueAndFromTheCallback) {
    TimerQueue queue;
    std::atomic<bool> ranCancelled{false};
    const TimerQueue::TimerId cancelled = queue.Start(1h, [&] { ranCancelled = true; });
    EXPECT_TRUE(queue.Cancel(cancelled));

    std::atomic<int> runs{0};
    std::promise<void> done;
    TimerQueue::TimerId self = 0;
    std::promise<TimerQueue::TimerId> idKnown;
    std::shared_future<TimerQueue::TimerId> idFuture = idKnown.get_future().share();
    // The callback gets its own id through a shared future because Start returns only after the
    // timer may already be running; cancelling from inside the callback stops any further run.
    self = queue.Start(
        0ms,
        [&] {
            ++runs;
            EXPECT_TRUE(queue.Cancel(idFuture.get()));
            done.set_value();
        },
        1ms);
    idKnown.set_value(self);
    done.get_future().wait();
    std::promise<void> later;
    queue.Start(20ms, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(ranCancelled);
}

// Cancel blocks until the running callback returns: the release comes from another thread, so
// finished must be true as soon as Cancel comes back.
TEST(TimerQueue, CancelWaitsForARunningCallback) {
    TimerQueue queue;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    const TimerQueue::TimerId id = queue.Start(0ms, [&] {
        started.set_value();
        released.wait();
        finished = true;
    });
    started.get_future().wait();
    std::thread releaser([&] { release.set_value(); });
    queue.Cancel(id);
    EXPECT_TRUE(finished);
    releaser.join();
}

// Destroying the queue with a timer due in an hour returns without running it.
TEST(TimerQueue, DestructionDropsPendingTimers) {
    std::atomic<bool> ran{false};
    {
        TimerQueue queue;
        queue.Start(1h, [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

}  // namespace
