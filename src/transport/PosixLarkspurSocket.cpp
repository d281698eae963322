/*
 * Carries out LarkspurSocket on POSIX TCP sockets. Connection set-up runs socket creation,
 * resolution, a bind to any local address, buffer sizes, a connect bounded by connectTimeLimit_
 * and the socket options, then optionally starts a keep-alive thread; a fatal step closes the
 * socket through CloseSocket and throws an LK text. Receives and sends pick their path from
 * blocking_, which SetBlocking keeps for the whole object, and record failures in lastError_.
 * keepAliveMutex_ guards the keep-alive thread pointer and the count of live threads that the
 * destructor waits for; keyMutex_ guards the reconnection key.
 */
#include "transport/PosixLarkspurSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"
#include "transport/LKKeepAliveThread.h"
#include "transport/NetworkUtil.h"
#include "transport/SocketReconnectionContext.h"

namespace {

// A recv returning 0 on a non-blocking socket is retried this many times: the sixth 0 in a row is
// reported as a close.
constexpr int kNonBlockingZeroRetries = 5;

bool SetIntOption(SocketHandle socket, int level, int option, int value) {
    return setsockopt(socket, level, option, &value, sizeof value) == 0;
}

// address must already be in network byte order; only the port is converted here.
sockaddr_in Ipv4Address(std::uint32_t address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

}  // namespace

// Blocks until every keep-alive thread started by this object has called KeepAliveThreadEnded; the
// wait releases keepAliveMutex_ so those calls can get through.
PosixLarkspurSocket::~PosixLarkspurSocket() {
    CloseListenSocket();
    std::unique_lock guard(keepAliveMutex_);
    if (keepAliveThread_ != nullptr) {
        keepAliveThread_->SetRunState(LKKeepAliveThread::kStopped);
    }
    keepAliveEnabled_ = false;
    keepAliveThreadEnded_.wait(guard, [this] { return liveKeepAliveThreads_ == 0; });
}

std::string PosixLarkspurSocket::GetLastErrorText() {
    return ErrorNumberText(lastError_);
}

void PosixLarkspurSocket::FailSetUp(SocketHandle& socket, const std::string& text, bool pauseKeepAlive,
                                    bool secondFlag) {
    // CloseSocket also pauses or stops the keep-alive as asked, and the text is thrown only after
    // the handle has been released.
    CloseSocket(__FILE__, __LINE__, socket, pauseKeepAlive, secondFlag);
    throw text;
}

void PosixLarkspurSocket::SetBufferSizes(SocketHandle socket) {
    LOG_SCOPE("PosixLarkspurSocket::SetBufferSizes");
    // A failure is logged and recorded only; set-up goes on with the system's sizes.
    for (const auto& [option, name] : {std::pair{SO_SNDBUF, "SO_SNDBUF"}, std::pair{SO_RCVBUF, "SO_RCVBUF"}}) {
        if (!SetIntOption(socket, SOL_SOCKET, option, kSocketBufferSize)) {
            lastError_ = errno;
            LogInfo("Failed to set ", name, " error: ", lastError_.load());
        }
    }
}

void PosixLarkspurSocket::SetLingerOff(SocketHandle socket) {
    const linger off{0, 0};
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
        lastError_ = errno;
    }
}

SocketHandle PosixLarkspurSocket::ConnectServer(const std::string& host, int port, int mode, int keepAliveInterval,
                                                const std::string& displayName) {
    return ConnectServerUsingIPv4(host, port, mode, keepAliveInterval, displayName);
}

SocketHandle PosixLarkspurSocket::ConnectServerUsingIPv4(const std::string& host, int port, int mode,
                                                         int keepAliveInterval, const std::string& displayName) {
    LOG_SCOPE("PosixLarkspurSocket::ConnectServerUsingIPv4");
    // Modes 2 and 3 pause the keep-alive when set-up fails; mode 3's extra flag goes to
    // CloseSocket, which ignores it. Only mode 1 starts a keep-alive below.
    const bool pauseOnFailure = mode == kPauseOnFailure || mode == kPauseAndFlagOnFailure;
    const bool flagOnFailure = mode == kPauseAndFlagOnFailure;
    lastError_ = 0;
    SocketHandle socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0) {
        lastError_ = errno;
        connectFailureKind_ = 1;
        FailSetUp(socket, "LK0146: Unable to create socket. " + GetLastErrorText(), pauseOnFailure, flagOnFailure);
    }

    std::uint32_t address = 0;
    try {
        NetworkUtil resolver;
        address = resolver.ResolveHostAddress(host);
    } catch (const std::string&) {
        // The resolver's LK0145 or LK0046 text is passed on unchanged once the socket is closed;
        // connectFailureKind_ is not set on this path.
        CloseSocket(__FILE__, __LINE__, socket, pauseOnFailure, flagOnFailure);
        throw;
    }

    // Port 0 lets the system choose the local port.
    const sockaddr_in local = Ipv4Address(htonl(INADDR_ANY), 0);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        lastError_ = errno;
        connectFailureKind_ = 2;
        FailSetUp(socket, "LK0131: Error in binding. " + GetLastErrorText(), pauseOnFailure, flagOnFailure);
    }
    SetBufferSizes(socket);

    const sockaddr_in remote = Ipv4Address(address, port);
    if (const int error = ConnectWithinLimit(socket, remote); error != 0) {
        lastError_ = error;
        // ENETUNREACH gives 3, while ECONNREFUSED or the ETIMEDOUT of an expired limit gives 4.
        // The message carries no error text; GetLastError holds the number.
        connectFailureKind_ = error == EADDRNOTAVAIL || error == ENETUNREACH ? 3 : 4;
        // An empty display name or "(local)" falls back to the host as given.
        const std::string& name = displayName.empty() || displayName == "(local)" ? host : displayName;
        FailSetUp(socket, "LK0147: Unable to connect to the server: '" + name, pauseOnFailure, flagOnFailure);
    }
    SetLingerOff(socket);
    if (!SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1)) {
        lastError_ = errno;
    }
    LogInfo("Socket Created Successfully");
    if (mode == kKeepAliveConnection) {
        StartKeepAlive(socket, keepAliveInterval);
    }
    return socket;
}

int PosixLarkspurSocket::ConnectWithinLimit(SocketHandle socket, const sockaddr_in& remote) {
    // Returns 0 or an error number and never throws. The socket is made non-blocking so that
    // connect returns at once with EINPROGRESS instead of waiting for the system's own time-out.
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    int error = 0;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        error = errno;
    }
    // A connect that fails at once, for example with ECONNREFUSED, skips the wait and is returned
    // as it is.
    if (error == EINPROGRESS) {
        const auto deadline = std::chrono::steady_clock::now() + connectTimeLimit_.load();
        // Stays ETIMEDOUT when the deadline passes or poll ends with no event.
        error = ETIMEDOUT;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd entry{socket, POLLOUT, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            // An interrupted poll waits again, with the time left recomputed from the deadline.
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                error = errno;
            } else if (ready > 0) {
                socklen_t length = sizeof error;
                // Writability only says the attempt ended; SO_ERROR then holds 0 for success or
                // the connect error.
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            }
            break;
        }
    }
    // The connection itself is used in blocking mode.
    if (fcntl(socket, F_SETFL, flags) != 0 && error == 0) {
        // A failure to restore the flags is reported only when the connect succeeded; otherwise
        // the connect error is kept.
        error = errno;
    }
    return error;
}

void PosixLarkspurSocket::StartKeepAlive(SocketHandle socket, int intervalSeconds) {
    std::lock_guard guard(keepAliveMutex_);
    if (keepAliveThread_ != nullptr) {
        // One keep-alive per socket: the one of an earlier connection ends.
        keepAliveThread_->SetRunState(LKKeepAliveThread::kStopped);
        keepAliveThread_ = nullptr;
    }
    keepAliveEnabled_ = true;
    auto* thread = new LKKeepAliveThread();
    // The first interval is counted from the connection, and a send flag left over from an earlier
    // connection is cleared.
    lastSendTime_ = std::time(nullptr);
    sendInProgress_ = false;
    thread->Initialize(this, socket, intervalSeconds);
    thread->SetRunState(LKKeepAliveThread::kRunning);
    keepAliveThread_ = thread;
    // Counted before the start, so the decrement in KeepAliveThreadEnded cannot come first;
    // keepAliveMutex_ stays held, so a new thread calling back into this object waits until this
    // method returns.
    ++liveKeepAliveThreads_;
    if (StartThread(thread, __FILE__) == 0) {
        // Already deleted by StartThread.
        keepAliveThread_ = nullptr;
        // A thread that never started never calls KeepAliveThreadEnded, so its count is taken back
        // here, or the destructor would wait for ever.
        --liveKeepAliveThreads_;
        keepAliveEnabled_ = false;
    }
}

void PosixLarkspurSocket::KeepAliveThreadEnded(LKKeepAliveThread* thread) {
    std::lock_guard guard(keepAliveMutex_);
    // A thread replaced by StartKeepAlive still ends here; it must not clear its successor's
    // pointer, but its count is always given back.
    if (keepAliveThread_ == thread) {
        keepAliveThread_ = nullptr;
    }
    --liveKeepAliveThreads_;
    keepAliveThreadEnded_.notify_all();
}

void PosixLarkspurSocket::Listen(int port, const std::string& bindAddress) {
    // A second Listen replaces the first listening socket.
    CloseListenSocket();
    SocketHandle socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0) {
        lastError_ = errno;
        FailSetUp(socket, "LK0140: Invalid listen Socket. " + GetLastErrorText());
    }
    // A restarted server gets its port back although connections of its predecessor linger in TIME_WAIT.
    SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    // An empty bindAddress keeps the any address.
    in_addr address{htonl(INADDR_ANY)};
    // A text that is no dotted address is refused, instead of listening on the broadcast address that
    // inet_addr would make of it.
    if (!bindAddress.empty() && inet_aton(bindAddress.c_str(), &address) == 0) {
        lastError_ = EINVAL;
        FailSetUp(socket, "LK0141: Bind socket error. " + GetLastErrorText());
    }
    const sockaddr_in local = Ipv4Address(address.s_addr, port);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        lastError_ = errno;
        FailSetUp(socket, "LK0141: Bind socket error. " + GetLastErrorText());
    }
    if (listen(socket, SOMAXCONN) != 0) {
        lastError_ = errno;
        FailSetUp(socket, "LK0142: Listen socket error. " + GetLastErrorText());
    }
    // Stored only once every step has succeeded; a failure closes the new socket and leaves no
    // listening socket.
    listenSocket_ = socket;
}

void PosixLarkspurSocket::CloseListenSocket() {
    // The exchange lets only one caller close the handle, even when two threads call this at once.
    const SocketHandle socket = listenSocket_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET) {
        shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
}

SocketHandle PosixLarkspurSocket::AcceptIPv4Connection(std::string& clientAddress) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    // Blocks until a connection arrives on the socket set up by Listen.
    SocketHandle socket = accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (socket < 0) {
        lastError_ = errno;
        FailSetUp(socket,
                  "LK0143: Connection is aborted during backup. There might be a problem with network connectivity "
                  "or the client might have stopped. " +
                      GetLastErrorText());
    }
    SetLingerOff(socket);
    SetBufferSizes(socket);
    char text[INET_ADDRSTRLEN] = {};
    // The text is zero-filled first, so clientAddress is empty if the conversion fails;
    // remoteAddress_ keeps the same text.
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    clientAddress = text;
    remoteAddress_ = text;
    return socket;
}

int PosixLarkspurSocket::ReceiveBufferSize(long waiting) {
    // Nothing waiting still gets a buffer of kNothingWaitingChunk bytes for the next data; a
    // backlog above kMaxAvailableChunk is read kLargeBacklogChunk bytes at a time, leaving the
    // rest for later calls.
    if (waiting <= 0) {
        return kNothingWaitingChunk;
    }
    return waiting > kMaxAvailableChunk ? kLargeBacklogChunk : static_cast<int>(waiting);
}

bool PosixLarkspurSocket::WaitUntilReady(SocketHandle socket, bool forWriting) {
    pollfd entry{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    for (;;) {
        // Waits without limit. POLLNVAL means the handle is not open and is reported as EBADF.
        const int result = poll(&entry, 1, -1);
        if (result < 0) {
            if (errno == EINTR || errno == EINPROGRESS) {
                continue;
            }
            lastError_ = errno;
            return false;
        }
        if ((entry.revents & POLLNVAL) != 0) {
            lastError_ = EBADF;
            return false;
        }
        // A hang-up or an error is ready too: the following call reports it.
        return true;
    }
}

int PosixLarkspurSocket::ReceiveWithRetries(SocketHandle socket, char* buffer, int size) {
    int zeros = 0;
    for (;;) {
        const ssize_t result = recv(socket, buffer, static_cast<std::size_t>(size), 0);
        if (result > 0) {
            return static_cast<int>(result);
        }
        if (result == 0) {
            if (++zeros > kNonBlockingZeroRetries) {
                return 0;
            }
            continue;
        }
        // Only these two restart the receive; any other error, EAGAIN included, returns -1 with
        // lastError_ set.
        if (errno == EINTR || errno == EINPROGRESS) {
            continue;
        }
        lastError_ = errno;
        return -1;
    }
}

std::unique_ptr<char[]> PosixLarkspurSocket::ReceiveAvailable(SocketHandle socket, int& length) {
    // Read once, so the wait and the receive below follow the same mode even if SetBlocking runs
    // meanwhile.
    const bool blocking = blocking_;
    if (!blocking) {
        // Its result is not checked; a failure shows up in the receive that follows.
        WaitUntilReady(socket, false);
    }
    int waiting = 0;
    // A failing FIONREAD counts as nothing waiting.
    if (ioctl(socket, FIONREAD, &waiting) != 0) {
        waiting = 0;
    }
    const int size = ReceiveBufferSize(waiting);
    // The buffer is not zeroed: only the first length bytes are data.
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(size)]);
    int result = 0;
    if (blocking) {
        const ssize_t received = recv(socket, buffer.get(), static_cast<std::size_t>(size), 0);
        if (received < 0) {
            lastError_ = errno;
        }
        result = static_cast<int>(received);
    } else {
        result = ReceiveWithRetries(socket, buffer.get(), size);
    }
    // Updated after every receive, including one that failed or saw the peer close.
    lastReceiveTime_ = std::time(nullptr);
    length = result;
    return buffer;
}

int PosixLarkspurSocket::Receive(SocketHandle socket, char* buffer, int size, bool retry) {
    int result = 0;
    // The retry loop needs both a non-blocking socket and retry; otherwise a single recv runs and
    // an interrupted call comes back as -1.
    if (!blocking_ && retry) {
        WaitUntilReady(socket, false);
        result = ReceiveWithRetries(socket, buffer, size);
    } else {
        const ssize_t received = recv(socket, buffer, static_cast<std::size_t>(size), 0);
        if (received < 0) {
            lastError_ = errno;
        }
        result = static_cast<int>(received);
    }
    lastReceiveTime_ = std::time(nullptr);
    return result;
}

int PosixLarkspurSocket::SendOnce(SocketHandle socket, const char* buffer, int length) {
    if (blocking_) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE. A
        // blocking send may return fewer bytes than asked; SendData sends the rest.
        const ssize_t sent = send(socket, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (sent < 0) {
            lastError_ = errno;
        }
        return static_cast<int>(sent);
    }
    int total = 0;
    while (total < length) {
        if (!WaitUntilReady(socket, true)) {
            return -1;
        }
        const ssize_t sent = send(socket, buffer + total, static_cast<std::size_t>(length - total), MSG_NOSIGNAL);
        if (sent < 0) {
            // These errors retry after a new wait; any other ends with -1, and the count already
            // sent is lost.
            if (errno == EINTR || errno == EINPROGRESS || errno == ENOBUFS) {
                continue;
            }
            lastError_ = errno;
            return -1;
        }
        // A send of 0 bytes ends the loop with the partial total.
        if (sent == 0) {
            break;
        }
        total += static_cast<int>(sent);
    }
    return total;
}

int PosixLarkspurSocket::SendData(SocketHandle socket, const char* buffer, int length) {
    // lastSendTime_ and sendInProgress_ are the keep-alive thread's bookkeeping and are kept only
    // while keep-alive is enabled.
    const bool tracked = keepAliveEnabled_;
    if (tracked) {
        lastSendTime_ = std::time(nullptr);
        sendInProgress_ = true;
    }
    int result = 0;
    int total = 0;
    for (;;) {
        const int sent = SendOnce(socket, buffer + total, length - total);
        // For 100 bytes, 60 sent and then -1 gives -1, not 60.
        if (sent < 1) {
            // The failing call's result, even after part of the buffer went out.
            result = sent;
            break;
        }
        total += sent;
        if (total >= length) {
            result = total;
            break;
        }
    }
    // The flag is cleared when keep-alive was on at either end of the send, so turning it off
    // mid-send does not leave the flag set.
    if (tracked || keepAliveEnabled_) {
        sendInProgress_ = false;
        lastSendTime_ = std::time(nullptr);
    }
    return result;
}

void PosixLarkspurSocket::CloseSocket(const char* callerFile, int callerLine, SocketHandle& socket, bool pauseKeepAlive,
                                      bool /*secondFlag*/) {
    LOG_SCOPE("PosixLarkspurSocket::CloseSocket");
    // Runs even for a handle that is already INVALID_SOCKET, so closing a null handle still pauses
    // or ends the keep-alive.
    StopKeepAlive(pauseKeepAlive);
    if (socket == INVALID_SOCKET) {
        return;
    }
    if (socket == 0) {
        // Handle 0 is still closed, after a notice naming the caller.
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                       "Closing socket handle 0 for %s line %d\n", callerFile, callerLine);
    }
    StopKeepAlive(pauseKeepAlive);
    SetLingerOff(socket);
    // Shutting down both directions ends the connection for the peer even if another descriptor
    // still refers to the socket.
    shutdown(socket, SHUT_RDWR);
    // Linux releases the descriptor whatever close answers, so it is never closed twice: a second close could
    // hit a descriptor that another thread has just been given.
    if (::close(socket) != 0) {
        const int error = errno;
        // EBADF is logged by number; interrupted or would-block closes are only recorded; any
        // other error is recorded and logged with its text.
        if (error == EBADF) {
            LogError("Error in closing socket and error is ::", error);
        } else if (error == EINTR || error == EINPROGRESS || error == EWOULDBLOCK) {
            lastError_ = error;
        } else {
            lastError_ = error;
            LogError("Error in closing socket and error is ::", ErrorNumberText(error));
        }
    }
    // Cleared whatever close answered.
    socket = INVALID_SOCKET;
}

void PosixLarkspurSocket::StopKeepAlive(bool pauseOnly) {
    std::lock_guard guard(keepAliveMutex_);
    if (!keepAliveEnabled_ || keepAliveThread_ == nullptr) {
        return;
    }
    // A pause keeps keepAliveEnabled_ set so that ResumeKeepAlive can restart the thread; a stop
    // clears it.
    keepAliveThread_->SetRunState(pauseOnly ? LKKeepAliveThread::kPaused : LKKeepAliveThread::kStopped);
    if (!pauseOnly) {
        keepAliveEnabled_ = false;
    }
}

void PosixLarkspurSocket::ReleaseKeepAlive(bool keepRunning) {
    std::lock_guard guard(keepAliveMutex_);
    if (!keepAliveEnabled_) {
        return;
    }
    if (keepAliveThread_ != nullptr) {
        // Either way keep-alive stops counting as enabled, so StopKeepAlive, ResumeKeepAlive,
        // SetReconnectionContext and the send bookkeeping leave the thread alone afterwards.
        keepAliveThread_->SetRunState(keepRunning ? LKKeepAliveThread::kRunning : LKKeepAliveThread::kStopped);
    }
    keepAliveEnabled_ = false;
}

void PosixLarkspurSocket::ResumeKeepAlive(SocketHandle socket, const std::string& key) {
    std::lock_guard guard(keepAliveMutex_);
    // A paused thread still counts as enabled; a stopped or released one is not resumed.
    if (!keepAliveEnabled_ || keepAliveThread_ == nullptr) {
        return;
    }
    {
        std::lock_guard keyGuard(keyMutex_);
        // keyMutex_ is taken inside keepAliveMutex_; SetReconnectionContext takes the two one
        // after the other, never in the opposite order.
        reconnectionKey_ = key;
    }
    keepAliveThread_->ReplaceSocketHandle(socket);
    keepAliveThread_->SetRunState(LKKeepAliveThread::kRunning);
}

LKKeepAliveThread* PosixLarkspurSocket::InterruptKeepAlive() {
    std::lock_guard guard(keepAliveMutex_);
    if (keepAliveThread_ != nullptr) {
        keepAliveThread_->RequestInterrupt();
    }
    // The pointer is read under the lock, but once this returns the thread may end and delete
    // itself at any time.
    return keepAliveThread_;
}

void PosixLarkspurSocket::SetTimeout(SocketHandle socket, int option, int seconds, const char* failureText) {
    const timeval timeout{seconds, 0};
    if (setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout) != 0) {
        lastError_ = errno;
        // Throws the given prefix followed by the error text, as a std::string.
        throw failureText + GetLastErrorText();
    }
}

void PosixLarkspurSocket::SetReceiveTimeout(SocketHandle socket, int seconds) {
    SetTimeout(socket, SO_RCVTIMEO, seconds, "LK0148: Failed to set receive time out. ");
}

void PosixLarkspurSocket::SetSendTimeout(SocketHandle socket, int seconds) {
    SetTimeout(socket, SO_SNDTIMEO, seconds, "LK0149: Failed to set send time out. ");
}

SocketHandle PosixLarkspurSocket::CreateSocket() {
    // Unlike ConnectServer, this also turns off the send delay; option failures are only recorded
    // in lastError_.
    const SocketHandle socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0) {
        lastError_ = errno;
        return INVALID_SOCKET;
    }
    if (!SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1)) {
        lastError_ = errno;
    }
    const linger off{0, 0};
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
        lastError_ = errno;
    }
    if (!SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1)) {
        lastError_ = errno;
    }
    return socket;
}

int PosixLarkspurSocket::ProbeConnection(std::uint32_t address, int port) {
    const SocketHandle socket = CreateSocket();
    if (socket == INVALID_SOCKET) {
        return -1;
    }
    const sockaddr_in remote = Ipv4Address(address, port);
    // A plain blocking connect bounded only by the system's time-out; the socket is closed either
    // way.
    const int result = connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    if (result != 0) {
        lastError_ = errno;
    }
    ::close(socket);
    return result == 0 ? 0 : -1;
}

void PosixLarkspurSocket::SetBlocking(SocketHandle socket, bool blocking) {
    // blocking_ is one value for the whole object, not per socket: a call asking for the mode
    // already recorded returns without touching the socket.
    if (blocking == blocking_) {
        return;
    }
    int nonBlocking = blocking ? 0 : 1;
    // FIONBIO with a non-zero value makes the socket non-blocking.
    if (ioctl(socket, FIONBIO, &nonBlocking) != 0) {
        lastError_ = errno;
        return;
    }
    blocking_ = blocking;
}

int PosixLarkspurSocket::ReconnectForKeepAlive(SocketHandle& newSocket, int argument) {
    // Read once, so the check and the calls below use the same context.
    SocketReconnectionContext* context = reconnectionContext_;
    if (context == nullptr) {
        keepAliveEnabled_ = false;
        return 5;
    }
    std::string key;
    {
        std::lock_guard keyGuard(keyMutex_);
        // The key is copied so that keyMutex_ is not held while the context runs.
        key = reconnectionKey_;
    }
    std::string newKey;
    switch (context->GetReconnectionStatus(key, newKey)) {
        case SocketReconnectionContext::kReconnectionNeeded: {
            context->CheckReconnection();
            const bool reconnected = context->ReestablishConnection(newSocket, argument);
            // Called whether or not re-establishing succeeded.
            context->FinishReconnection();
            if (!reconnected) {
                // A failed reconnection turns keep-alive off for this socket.
                keepAliveEnabled_ = false;
                return 5;
            }
            return 6;
        }
        case SocketReconnectionContext::kUnchanged:
            return SocketReconnectionContext::kUnchanged;
        case SocketReconnectionContext::kNewKey: {
            std::lock_guard keyGuard(keyMutex_);
            reconnectionKey_ = newKey;
            return SocketReconnectionContext::kNewKey;
        }
        default:
            return 0;
    }
}

void PosixLarkspurSocket::SetReconnectionContext(SocketReconnectionContext* context, const std::string& key,
                                                 int reconnectOnFailure, int reconnectArgument) {
    if (context != nullptr) {
        // A null context leaves the attached one in place; the key is replaced in every case.
        reconnectionContext_ = context;
    }
    {
        std::lock_guard keyGuard(keyMutex_);
        reconnectionKey_ = key;
    }
    std::lock_guard guard(keepAliveMutex_);
    // Only an enabled thread gets the values; a paused one still counts as enabled.
    if (keepAliveEnabled_ && keepAliveThread_ != nullptr) {
        keepAliveThread_->SetReconnectValues(reconnectOnFailure, reconnectArgument);
    }
}

bool PosixLarkspurSocket::ContextCheck(int a, int b) {
    SocketReconnectionContext* context = reconnectionContext_;
    // The middle argument of Check is always true here.
    return context != nullptr && context->Check(a, true, b);
}

bool PosixLarkspurSocket::ContextNotify(int a, int b, int c) {
    SocketReconnectionContext* context = reconnectionContext_;
    return context != nullptr && context->Notify(a, b, c);
}
