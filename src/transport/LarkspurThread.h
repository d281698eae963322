// The base of every worker thread of the transport and streaming layers. A thread object is created with new,
// started with StartThread, runs Run on a new operating-system thread and deletes itself when Run returns (also
// when Run throws a text message). Its creator never deletes a started thread and must not touch it once it may
// have ended.
#pragma once

#include <cstdint>
#include <string>

class LarkspurThread {
public:
    virtual ~LarkspurThread() = default;
    // The thread's work.
    virtual void Run() = 0;

    // The logger the thread is bound to when it starts; empty for no binding.
    std::string loggerName;
};

// Starts `thread` on a new operating-system thread. Returns the new thread's identifier (the system's thread id,
// as the logging facade keys threads), or 0 when it could not be started; the object is then deleted at once.
// `sourceName` is not used.
std::uint32_t StartThread(LarkspurThread* thread, const char* sourceName);

// Started threads that have not finished yet.
int RunningThreadCount();
// Whether a thread with this identifier is registered as running.
bool IsThreadRegistered(std::uint32_t threadId);
