/*
 * Runs every timer on one worker thread. Start and Cancel change the map under the mutex and wake
 * Loop through changed_. Loop sleeps until the earliest due time, then runs that callback with the
 * mutex released and records its id in running_, so that Cancel can wait for it.
 */
#include "platform/TimerQueue.h"

#include <algorithm>

// thread_ is declared last, so the mutex, map and flags already exist when Loop starts.
TimerQueue::TimerQueue() : thread_([this] { Loop(); }) {}

TimerQueue::~TimerQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Cleared timers never run; a callback already running finishes before join returns, since
        // Loop checks stopping_ only after it.
        timers_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

TimerQueue::TimerId TimerQueue::Start(std::chrono::milliseconds delay, Callback callback,
                                      std::chrono::milliseconds period) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_[id] = Timer{std::chrono::steady_clock::now() + delay, period, std::move(callback)};
    }
    changed_.notify_all();
    return id;
}

bool TimerQueue::Cancel(TimerId id) {
    std::unique_lock lock(mutex_);
    // A running one-shot timer has already left the map, so running_ also makes it count as known.
    const bool known = timers_.erase(id) > 0 || running_ == id;
    // On the queue's own thread this wait would never end, because running_ is reset only after
    // the callback returns.
    if (std::this_thread::get_id() != thread_.get_id()) {
        changed_.wait(lock, [&] { return running_ != id; });
    }
    changed_.notify_all();
    return known;
}

void TimerQueue::Loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // The map is ordered by id, not by time, so the earliest timer is found by a linear scan.
        auto next = timers_.begin();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due < next->second.due) {
                next = it;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (next->second.due > now) {
            changed_.wait_until(lock, next->second.due);
            continue;
        }
        const TimerId id = next->first;
        Callback callback;
        if (next->second.period.count() > 0) {
            callback = next->second.callback;
            // The next run keeps the timer's rhythm, unless a slow callback made it fall behind.
            next->second.due = std::max(next->second.due + next->second.period, now);
        } else {
            callback = std::move(next->second.callback);
            timers_.erase(next);
        }
        running_ = id;
        // The mutex is released so that the callback may call Start or Cancel.
        lock.unlock();
        callback();
        lock.lock();
        // Ids start at 1, so 0 means that no callback is running.
        running_ = 0;
        changed_.notify_all();
    }
}
