// The steps of one reconnection attempt, as SocketReconnectionUtil drives them: re-establish the connection, send
// the reconnect request on it, wait for the server's acknowledgement, close it again when the attempt failed.
// GenericSocketReconnectionHanler performs them on a socket wrapper's own connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "transport/SocketHandle.h"

class LarkspurSocket;
class SocketWrapper;

class SocketReconnectionHandler {
public:
    // Values of reconnectState.
    static constexpr int kWaitingForAck = 3;
    static constexpr int kAckReceived = 4;

    virtual ~SocketReconnectionHandler() = default;

    // The wrapper whose connection is re-established.
    virtual void SetOwner(SocketWrapper* owner, bool isProxy) = 0;
    // Connects to `host` and `port`; returns the new handle, INVALID_SOCKET (with FailureText set) when no
    // connection could be made.
    virtual SocketHandle InitializingSocket(const std::string& host, int port, int mode, int interval,
                                            const std::string& displayName) = 0;
    // Sends the reconnect request on the new connection; `errorText` is left empty when it went out.
    virtual void SendReconnectProtocol(std::string& errorText) = 0;
    // Waits for the acknowledgement; true when it came (reconnectState is then kAckReceived).
    virtual bool WaitingForReconnectAck() = 0;
    virtual void CloseSockets() = 0;
    virtual bool IsSocketInitialized() = 0;
    // Reads from the new connection until the acknowledgement has been handled; false (FailureText set) when the
    // connection ended, failed or stayed silent.
    virtual bool ReceiveReconnectAck() = 0;

    // The acknowledgement arrived: sets reconnectState to kAckReceived and wakes WaitingForReconnectAck.
    void AcknowledgementReceived() {
        {
            std::lock_guard lock(stateMutex_);
            reconnectState = kAckReceived;
        }
        stateChanged_.notify_all();
    }
    int ReconnectState() {
        std::lock_guard lock(stateMutex_);
        return reconnectState;
    }
    void SetReconnectState(int state) {
        std::lock_guard lock(stateMutex_);
        reconnectState = state;
    }

    // Where the current attempt must end: no connect or wait of the attempt runs past it.
    void SetAttemptDeadline(std::chrono::steady_clock::time_point deadline) { attemptDeadline_ = deadline; }
    // Why the last step failed, for the coordinator's log.
    const std::string& FailureText() const { return failureText_; }

    // The socket of the connection in use.
    LarkspurSocket* socket = nullptr;

protected:
    // Waits until reconnectState is kAckReceived or `deadline`, whichever comes first.
    bool WaitForAckState(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(stateMutex_);
        return stateChanged_.wait_until(lock, deadline, [&] { return reconnectState == kAckReceived; });
    }

    std::chrono::steady_clock::time_point attemptDeadline_;
    std::string failureText_;

private:
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    int reconnectState = kWaitingForAck;
};
