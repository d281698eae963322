// Thread base: a started thread runs bound to its logger, deletes itself, unbinds its logger and leaves the
// registry as it found it, however Run ends.
#include "transport/LarkspurThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>

#include "TransportTestSupport.h"
#include "logging/LoggingFacade.h"

namespace {

using resurgo::logging::BoundLoggerName;
using resurgo::logging::CurrentThreadId;

// What a test thread saw, written on that thread.
struct Observations {
    // These flags are atomic because the test thread polls them while the worker writes them; the
    // strings are read only after exited is seen true, and exited is stored after both strings.
    std::atomic<bool> destroyed{false};
    std::atomic<bool> exited{false};
    std::atomic<bool> registeredWhileRunning{false};
    std::string loggerInRun;
    std::string loggerAtExit;
};

// Destroyed when its thread exits, after everything the thread entry does: sees the final logger binding.
struct ExitProbe {
    // Stays null on any thread whose Run never set it, so that thread's exit writes nothing.
    Observations* observations = nullptr;
    ~ExitProbe() {
        if (observations != nullptr) {
            observations->loggerAtExit = BoundLoggerName();
            observations->exited = true;
        }
    }
};
thread_local ExitProbe exitProbe;

class ObservedThread : public LarkspurThread {
public:
    ObservedThread(Observations& observations, std::function<void()> body)
        : observations_(observations), body_(std::move(body)) {}
    ~ObservedThread() override { observations_.destroyed = true; }
    // Everything is recorded before body_ runs, so the observations exist even when body_ throws.
    void Run() override {
        exitProbe.observations = &observations_;
        observations_.loggerInRun = BoundLoggerName();
        // The registry is queried from inside the thread with its own id; the test later queries
        // the same id from outside to see that it is gone.
        observations_.registeredWhileRunning = IsThreadRegistered(CurrentThreadId());
        body_();
    }

private:
    Observations& observations_;
    std::function<void()> body_;
};

const char* const kTestLogger = "threadTestLog";

TEST(LarkspurThreadTest, ThreadCleansUpAfterItselfHoweverRunEnds) {
    {
        // The name is registered under LoggingMutex and only if missing, so running the test again
        // in the same process finds it already there.
        std::lock_guard lock(resurgo::logging::LoggingMutex());
        if (!resurgo::logging::IsLoggerNameRegistered(kTestLogger)) {
            resurgo::logging::RegisterLoggerName(kTestLogger);
        }
    }
    // The three endings are a normal return, a thrown std::string and a thrown std::runtime_error;
    // the same cleanup checks are applied to each.
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"returns", [] {}},
        {"throws a text message", [] { throw std::string("worker failed"); }},
        {"throws a standard exception", [] { throw std::runtime_error("worker failed"); }},
    };
    for (const auto& [ending, body] : endings) {
        // The count is taken per ending, so a thread left behind by one ending fails that ending's
        // own check.
        const int before = RunningThreadCount();
        Observations observations;
        auto* thread = new ObservedThread(observations, body);
        // loggerName is set before StartThread because Run reads the binding as soon as the thread
        // starts.
        thread->loggerName = kTestLogger;
        const std::uint32_t id = StartThread(thread, __FILE__);
        ASSERT_NE(id, 0u) << ending;
        ASSERT_TRUE(transport_test::WaitFor([&] { return observations.exited.load(); })) << ending;
        // destroyed must already be true when exited is, since the object is deleted before the
        // thread's thread_local destructors run.
        EXPECT_TRUE(observations.destroyed) << ending;
        EXPECT_TRUE(observations.registeredWhileRunning) << ending;
        EXPECT_EQ(observations.loggerInRun, kTestLogger) << ending;
        EXPECT_EQ(observations.loggerAtExit, resurgo::logging::kUnknownLoggerName) << ending;
        EXPECT_FALSE(IsThreadRegistered(id)) << ending;
        EXPECT_EQ(RunningThreadCount(), before) << ending;
    }
}

TEST(LarkspurThreadTest, ThreadWithoutLoggerNameStaysUnbound) {
    Observations observations;
    // The returned id is not used; only the binding seen inside Run is checked.
    StartThread(new ObservedThread(observations, [] {}), __FILE__);
    ASSERT_TRUE(transport_test::WaitFor([&] { return observations.exited.load(); }));
    EXPECT_EQ(observations.loggerInRun, resurgo::logging::kUnknownLoggerName);
}

TEST(LarkspurThreadTest, RunningThreadsAreCounted) {
    const int before = RunningThreadCount();
    std::atomic<bool> release{false};
    Observations first;
    Observations second;
    // Both bodies block until release is set, so both threads are still running when they are
    // counted.
    auto wait = [&] { transport_test::WaitFor([&] { return release.load(); }); };
    StartThread(new ObservedThread(first, wait), __FILE__);
    StartThread(new ObservedThread(second, wait), __FILE__);
    EXPECT_EQ(RunningThreadCount(), before + 2);
    release = true;
    ASSERT_TRUE(transport_test::WaitFor([&] { return first.exited && second.exited; }));
    EXPECT_EQ(RunningThreadCount(), before);
}

// The first field of /proc/self/statm is the total program size in pages; multiplying by the page
// size gives bytes.
long AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}

TEST(LarkspurThreadDeathTest, ThreadThatCannotStartIsDeletedAtOnce) {
    // In a fresh process (no cached thread stacks), an address-space limit leaves no room for a new stack.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit allows only 1 MiB (1 << 20 bytes) above current use, which the test relies on
    // being too little for a new thread stack. The child restores the limit and uses _Exit to skip
    // destructors; it exits 0 only if StartThread returned 0, deleted the thread object and left
    // no thread counted.
    EXPECT_EXIT(
        {
            rlimit saved{};
            getrlimit(RLIMIT_AS, &saved);
            rlimit tight = saved;
            tight.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + (1 << 20));
            setrlimit(RLIMIT_AS, &tight);
            Observations observations;
            const std::uint32_t id = StartThread(new ObservedThread(observations, [] {}), __FILE__);
            setrlimit(RLIMIT_AS, &saved);
            std::_Exit(id == 0 && observations.destroyed && RunningThreadCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
