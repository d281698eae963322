// Timers that run their callbacks on the queue's own thread: one-shot or periodic, cancellable. A callback
// that takes long delays the timers after it. Destroying the queue cancels every timer and waits for a
// callback that is running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class TimerQueue {
public:
    using TimerId = std::uint64_t;
    using Callback = std::function<void()>;

    TimerQueue();
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Runs `callback` once after `delay`, then every `period` when a period is given (zero = once).
    TimerId Start(std::chrono::milliseconds delay, Callback callback,
                  std::chrono::milliseconds period = std::chrono::milliseconds::zero());
    // Stops the timer. Once Cancel returns, its callback is not running and will not run again, unless Cancel
    // is called from that callback itself (then the current run finishes). False for an unknown or ended timer.
    bool Cancel(TimerId id);

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds period;
        Callback callback;
    };

    void Loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    TimerId running_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};
