/*
 * Sends the keep-alive message whenever the socket's last send time is intervalSeconds_ old,
 * checking every 100 ms. The socket and this thread share lock_: the socket changes the run state,
 * reconnect values and handle under it, and Run takes it to check for a stop before sending.
 * SetRunState must move the state off kStopped before Run starts, or the loop ends at once.
 */
#include "transport/LKKeepAliveThread.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"
#include "transport/LarkspurSocket.h"
#include "transport/MessageFraming.h"

namespace {

constexpr std::chrono::milliseconds kPollPause(100);

}  // namespace

// The run state is left unchanged. Reconnection stays off until SetReconnectValues sets
// reconnectOnFailure_ to 1.
void LKKeepAliveThread::Initialize(LarkspurSocket* socket, SocketHandle socketHandle, int intervalSeconds) {
    socket_ = socket;
    socketHandle_ = socketHandle;
    intervalSeconds_ = intervalSeconds;
    if (intervalSeconds < 60) {
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice, " keep Alive Interval ::%d\n",
                                       intervalSeconds);
    }
    lockUsable_ = true;
    reconnectOnFailure_ = -1;
    reconnectArgument_ = -1;
}

void LKKeepAliveThread::SetRunState(int state) {
    std::lock_guard guard(lock_);
    runState_ = state;
}

int LKKeepAliveThread::GetRunState() {
    return runState_;
}

void LKKeepAliveThread::SetReconnectValues(int reconnectOnFailure, int reconnectArgument) {
    std::lock_guard guard(lock_);
    reconnectOnFailure_ = reconnectOnFailure;
    reconnectArgument_ = reconnectArgument;
}

void LKKeepAliveThread::ReplaceSocketHandle(SocketHandle socketHandle) {
    std::lock_guard guard(lock_);
    socketHandle_ = socketHandle;
}

void LKKeepAliveThread::Run() {
    LOG_SCOPE("LKKeepAliveThread::Run");
    const std::string_view message = framing::kKeepAliveMessage;
    while (lockUsable_ && !interruptRequested_) {
        std::time_t due = 0;
        {
            std::lock_guard guard(lock_);
            if (runState_ == kStopped) {
                break;
            }
            // For example, a last send at 1000 s with a 30 s interval makes the keep-alive due at
            // 1030. Until then the loop sleeps 100 ms and looks again.
            due = socket_->GetLastSendTime() + intervalSeconds_;
        }
        if (std::time(nullptr) < due) {
            std::this_thread::sleep_for(kPollPause);
            continue;
        }
        // The state may have changed while the lock was free, so the stop is checked again before
        // sending.
        std::unique_lock lock(lock_);
        if (runState_ == kStopped) {
            break;
        }
        if (socket_->IsSendInProgress()) {
            // Never interleaved with a send the socket reports as under way.
            std::this_thread::sleep_for(kPollPause);
            continue;
        }
        if (!SendKeepAlive(lock, message.data(), static_cast<int>(message.size()))) {
            break;
        }
    }
    if (interruptRequested_) {
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                       "Breaking from KAT since interrupt received\n");
        LogInfo("Breaking from KAT since interrupt received");
    }
    // When the loop ended for any reason but a stop, the socket is told that keep-alives are off.
    if (runState_ != kStopped) {
        socket_->SetKeepAliveEnabled(false);
    }
    // Cleared before KeepAliveThreadEnded, which is the last use of the socket here.
    lockUsable_ = false;
    socket_->KeepAliveThreadEnded(this);
}

bool LKKeepAliveThread::SendKeepAlive(std::unique_lock<std::mutex>& lock, const char* message, int length) {
    LOG_SCOPE("LKKeepAliveThread::Run");
    // Any return but -1 counts as sent, including a partial send.
    if (socket_->SendData(socketHandle_, message, length) != -1) {
        if (!socket_->IsKeepAliveEnabled()) {
            // A socket that has let go of this thread no longer moves its send time; without this the next
            // keep-alive would follow at once.
            socket_->SetLastSendTime(std::time(nullptr));
        }
        return true;
    }
    LogInfo("SendData Failure: Going to Reconnect Backup Server");
    if (reconnectOnFailure_ == 1) {
        runState_ = kPaused;
        // The lock is released during the reconnection, so the socket can take it meanwhile to
        // replace the handle or change the run state.
        lock.unlock();
        SocketHandle reconnected = INVALID_SOCKET;
        const int result = socket_->ReconnectForKeepAlive(reconnected, reconnectArgument_);
        lock.lock();
        // Result 5 ends the loop. Results 2 and 6 resume sending unless an interrupt arrived, and
        // 3 prints "&". Any other result leaves kPaused, which Run's loop does not stop on.
        if (result == 5) {
            return false;
        }
        if (result == 2 || result == 6) {
            if (interruptRequested_) {
                // The close takes the socket's keep-alive lock, which is always taken before this thread's.
                SocketHandle handle = socketHandle_;
                lock.unlock();
                socket_->CloseSocket(__FILE__, __LINE__, handle, false, false);
                lock.lock();
            } else {
                runState_ = kRunning;
            }
        } else if (result == 3) {
            resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Progress, "&");
        }
        return true;
    }
    if (runState_ != kStopped) {
        // Without reconnection, waits 100 ms with the lock free so a stop can arrive, prints "K",
        // and carries on unless stopped meanwhile.
        lock.unlock();
        std::this_thread::sleep_for(kPollPause);
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Progress, "K");
        lock.lock();
        return runState_ != kStopped;
    }
    return true;
}
