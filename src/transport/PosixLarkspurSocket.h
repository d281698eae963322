// LarkspurSocket on POSIX sockets (IPv4). Error numbers are errno values (a negative value is a resolver error
// of getaddrinfo); the system's texts for them come from strerror / gai_strerror.
//
// Fixed choices: a connect gives up after kConnectTimeLimit (a server that never answers must not hold the console
// for the minutes TCP would retry); sockets are created close-on-exec, so programs the console starts never hold
// a connection; sends never raise SIGPIPE (a lost connection is a -1 with EPIPE); listening sockets may rebind a
// port whose old connections are still in TIME_WAIT.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "transport/LarkspurSocket.h"

class PosixLarkspurSocket : public LarkspurSocket {
public:
    // Buffer sizes of ReceiveAvailable.
    static constexpr int kMaxAvailableChunk = 65536;  // more waiting than this is read in kLargeBacklogChunk steps
    static constexpr int kLargeBacklogChunk = 7200;
    static constexpr int kNothingWaitingChunk = 7207;
    // SO_SNDBUF and SO_RCVBUF of every connection.
    static constexpr int kSocketBufferSize = 131072;
    static constexpr std::chrono::milliseconds kConnectTimeLimit{30000};

    PosixLarkspurSocket() = default;
    // Ends a keep-alive thread still working on this socket and waits until it has let go of it.
    ~PosixLarkspurSocket() override;
    PosixLarkspurSocket(const PosixLarkspurSocket&) = delete;
    PosixLarkspurSocket& operator=(const PosixLarkspurSocket&) = delete;

    void Listen(int port, const std::string& bindAddress) override;
    SocketHandle AcceptIPv4Connection(std::string& clientAddress) override;
    std::unique_ptr<char[]> ReceiveAvailable(SocketHandle socket, int& length) override;
    int Receive(SocketHandle socket, char* buffer, int size, bool retry) override;
    SocketHandle ConnectServer(const std::string& host, int port, int mode, int keepAliveInterval,
                               const std::string& displayName) override;
    int SendData(SocketHandle socket, const char* buffer, int length) override;
    void CloseSocket(const char* callerFile, int callerLine, SocketHandle& socket, bool pauseKeepAlive,
                     bool secondFlag) override;
    void StopKeepAlive(bool pauseOnly) override;
    int GetLastError() override { return lastError_; }
    void SetReceiveTimeout(SocketHandle socket, int seconds) override;
    void SetSendTimeout(SocketHandle socket, int seconds) override;
    SocketHandle CreateSocket() override;
    int ProbeConnection(std::uint32_t address, int port) override;
    std::string GetLastErrorText() override;
    void SetLastSendTime(std::time_t seconds) override { lastSendTime_ = seconds; }
    std::time_t GetLastSendTime() override { return lastSendTime_; }
    void SetLastReceiveTime(std::time_t seconds) override { lastReceiveTime_ = seconds; }
    std::time_t GetLastReceiveTime() override { return lastReceiveTime_; }
    void SetSendInProgress(bool inProgress) override { sendInProgress_ = inProgress; }
    bool IsSendInProgress() override { return sendInProgress_; }
    void SetBlocking(SocketHandle socket, bool blocking) override;
    void ReleaseKeepAlive(bool keepRunning) override;
    void SetSpareFlag(bool value) override { spareFlag_ = value; }
    bool GetSpareFlag() override { return spareFlag_; }
    int GetConnectFailureKind() override { return connectFailureKind_; }
    int ReconnectForKeepAlive(SocketHandle& newSocket, int argument) override;
    void SetReconnectionContext(SocketReconnectionContext* context, const std::string& key, int reconnectOnFailure,
                                int reconnectArgument) override;
    bool ContextCheck(int a, int b) override;
    bool ContextNotify(int a, int b, int c) override;
    void ResumeKeepAlive(SocketHandle socket, const std::string& key) override;
    void SetKeepAliveEnabled(bool enabled) override { keepAliveEnabled_ = enabled; }
    bool IsKeepAliveEnabled() override { return keepAliveEnabled_; }
    bool GetReservedFlag() override { return false; }
    void Reserved() override {}
    LKKeepAliveThread* InterruptKeepAlive() override;
    void KeepAliveThreadEnded(LKKeepAliveThread* thread) override;

    // How long ConnectServer waits for the server to accept (kConnectTimeLimit unless changed, as tests do).
    void SetConnectTimeLimit(std::chrono::milliseconds limit) { connectTimeLimit_ = limit; }
    std::chrono::milliseconds ConnectTimeLimit() const { return connectTimeLimit_; }

    // ConnectServer: socket, resolve, bind to an ephemeral local port, buffer sizes, connect, lingering off and
    // keep-alive on, and in keep-alive mode the keep-alive thread. Throws LK0146, LK0145/LK0046 (resolution),
    // LK0131 or LK0147, after closing the half-made socket.
    SocketHandle ConnectServerUsingIPv4(const std::string& host, int port, int mode, int keepAliveInterval,
                                        const std::string& displayName);
    // Attaches and starts a keep-alive thread that sends on `socket` whenever nothing was sent for
    // `intervalSeconds` (what ConnectServer does in keep-alive mode).
    void StartKeepAlive(SocketHandle socket, int intervalSeconds);
    // The listening socket of Listen, and its close (which also wakes a thread waiting in accept).
    SocketHandle ListenSocket() const { return listenSocket_; }
    void CloseListenSocket();
    const std::string& RemoteAddress() const { return remoteAddress_; }

    // The buffer ReceiveAvailable allocates when `waiting` bytes are reported waiting.
    static int ReceiveBufferSize(long waiting);

private:
    // Waits without time limit until the socket can be read (or written); false when the wait itself failed.
    bool WaitUntilReady(SocketHandle socket, bool forWriting);
    int ReceiveWithRetries(SocketHandle socket, char* buffer, int size);
    int SendOnce(SocketHandle socket, const char* buffer, int length);
    // Connects `socket` to `remote`, waiting at most connectTimeLimit_; 0, or the error number (ETIMEDOUT when
    // the time ran out).
    int ConnectWithinLimit(SocketHandle socket, const sockaddr_in& remote);
    void SetBufferSizes(SocketHandle socket);
    void SetLingerOff(SocketHandle socket);
    void SetTimeout(SocketHandle socket, int option, int seconds, const char* failureText);
    [[noreturn]] void FailSetUp(SocketHandle& socket, const std::string& text, bool pauseKeepAlive = false,
                                bool secondFlag = false);

    std::atomic<std::chrono::milliseconds> connectTimeLimit_{kConnectTimeLimit};
    std::atomic<int> lastError_{0};
    std::atomic<int> connectFailureKind_{0};
    std::atomic<std::time_t> lastSendTime_{0};
    std::atomic<std::time_t> lastReceiveTime_{0};
    std::atomic<bool> keepAliveEnabled_{false};
    std::atomic<bool> sendInProgress_{false};
    std::atomic<bool> blocking_{true};
    std::atomic<bool> spareFlag_{false};
    std::string remoteAddress_;
    // Atomic: another thread may close it to end a wait in AcceptIPv4Connection.
    std::atomic<SocketHandle> listenSocket_{INVALID_SOCKET};
    std::atomic<SocketReconnectionContext*> reconnectionContext_{nullptr};
    // The key is read by the keep-alive thread while the coordinator may replace it.
    std::mutex keyMutex_;
    std::string reconnectionKey_;

    // The keep-alive thread in use, and every thread started for this socket that has not ended yet. The mutex
    // is taken before a thread's own lock, so that a thread cannot end (and delete itself) while the socket
    // talks to it.
    std::mutex keepAliveMutex_;
    std::condition_variable keepAliveThreadEnded_;
    LKKeepAliveThread* keepAliveThread_ = nullptr;
    int liveKeepAliveThreads_ = 0;
};
