#include "transport/LarkspurThread.h"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <mutex>

#include <log4cplus/config.hxx>

#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"

namespace {

// The process-wide record of running threads, created during static initialisation.
struct ThreadRegistry {
    std::mutex threadRegistryLock;
    std::map<std::uint32_t, pthread_t> threadHandleMap;
    std::atomic<int> runningThreadCount{0};
};

ThreadRegistry& Registry() {
    static ThreadRegistry registry;
    return registry;
}

[[maybe_unused]] const ThreadRegistry& kRegistryCreated = Registry();

// Handed to the new thread, which reports its identifier through it.
struct StartRecord {
    LarkspurThread* thread;
    std::promise<std::uint32_t> threadId;
};

void RunAndForget(LarkspurThread* thread) {
    LOG_SCOPE("LarkspurThread::ThreadEntry");
    try {
        thread->Run();
    } catch (const std::string&) {
        // A text message ends the thread normally.
    } catch (const std::exception& error) {
        LogError("Thread ended with an exception: ", error.what());
    }
}

void* ThreadEntry(void* argument) {
    auto* start = static_cast<StartRecord*>(argument);
    LarkspurThread* thread = start->thread;
    const std::uint32_t threadId = resurgo::logging::CurrentThreadId();
    start->threadId.set_value(threadId);  // `start` belongs to StartThread from here on

    if (!thread->loggerName.empty()) {
        resurgo::logging::BindThreadLoggerByName(thread->loggerName);
    }
    RunAndForget(thread);
    delete thread;
    resurgo::logging::UnbindThreadLogger();

    ThreadRegistry& registry = Registry();
    {
        std::lock_guard guard(registry.threadRegistryLock);
        if (registry.threadHandleMap.erase(threadId) == 0) {
            resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                           "Thread handle is not found in ThreadeHandle MAP %zu threadid is %llu\n",
                                           registry.threadHandleMap.size(), static_cast<unsigned long long>(threadId));
        }
    }
    --registry.runningThreadCount;
    log4cplus::threadCleanup();
    return nullptr;
}

}  // namespace

std::uint32_t StartThread(LarkspurThread* thread, const char* /*sourceName*/) {
    ThreadRegistry& registry = Registry();
    // Held across creation and registration, so the entry exists before the new thread can look for it.
    std::lock_guard guard(registry.threadRegistryLock);
    StartRecord start{thread, {}};
    std::future<std::uint32_t> threadId = start.threadId.get_future();
    pthread_t handle{};
    if (pthread_create(&handle, nullptr, ThreadEntry, &start) != 0) {
        delete thread;
        return 0;
    }
    // Nothing joins these threads: their resources go back to the system when they end.
    pthread_detach(handle);
    const std::uint32_t id = threadId.get();
    ++registry.runningThreadCount;
    registry.threadHandleMap.emplace(id, handle);
    return id;
}

int RunningThreadCount() {
    return Registry().runningThreadCount;
}

bool IsThreadRegistered(std::uint32_t threadId) {
    ThreadRegistry& registry = Registry();
    std::lock_guard guard(registry.threadRegistryLock);
    return registry.threadHandleMap.count(threadId) != 0;
}
