// Keeps an idle connection alive: whenever nothing was sent on the socket for the set interval, it sends the
// seven-byte keep-alive message (length field 0003, code "999"), never while the socket reports a send under way.
// Started by a connection made in keep-alive mode (PosixLarkspurSocket::StartKeepAlive).
#pragma once

#include <atomic>
#include <mutex>

#include "transport/LarkspurThread.h"
#include "transport/SocketHandle.h"

class LarkspurSocket;

class LKKeepAliveThread : public LarkspurThread {
public:
    // Run states.
    static constexpr int kStopped = 0;  // the thread ends
    static constexpr int kRunning = 1;
    static constexpr int kPaused = 2;  // while a reconnection is attempted

    // Stores the socket (not owned), the connected handle and the interval; an interval below 60 seconds is
    // accepted and only reported on the standard output.
    void Initialize(LarkspurSocket* socket, SocketHandle socketHandle, int intervalSeconds);
    void SetRunState(int state);
    void Run() override;

    // Used by the socket, under the thread's lock where it matters.
    int GetRunState();
    void SetReconnectValues(int reconnectOnFailure, int reconnectArgument);
    void ReplaceSocketHandle(SocketHandle socketHandle);
    void RequestInterrupt() { interruptRequested_ = true; }

private:
    // Sends one keep-alive, or handles its failure; false when the loop must end. Called with `lock` held.
    bool SendKeepAlive(std::unique_lock<std::mutex>& lock, const char* message, int length);

    std::atomic<int> runState_{kStopped};
    LarkspurSocket* socket_ = nullptr;
    SocketHandle socketHandle_ = INVALID_SOCKET;
    int intervalSeconds_ = 0;
    int reconnectOnFailure_ = -1;
    int reconnectArgument_ = -1;
    std::atomic<bool> lockUsable_{false};
    std::atomic<bool> interruptRequested_{false};
    // Guards the run state changes and the handle that a reconnection replaces.
    std::mutex lock_;
};
