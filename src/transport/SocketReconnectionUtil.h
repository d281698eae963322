// Re-establishes a socket wrapper's lost connection to the backup server and resumes the session on it. Whichever
// thread finds the connection lost asks CheckAndReconnect; one of them performs the reconnection while the others
// wait for its outcome. A reconnection makes attempts, 100 ms apart, until the server acknowledges the reconnect
// request or the window (300 seconds) has passed; after a failure every later call fails at once.
//
// The window starts with the first reconnection and starts again only with a reconnection that follows written
// blocks (NoteProgress), so that a server that accepts and drops connections forever cannot keep the restore
// alive forever. A connection lost before the session was authorized has no session to resume and fails at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/GenericSocketReconnectionHanler.h"
#include "transport/ReconnectionCoordinator.h"
#include "transport/ReconnectionFailureLog.h"
#include "transport/SocketHandle.h"

class SocketWrapper;

class SocketReconnectionUtil : public ReconnectionCoordinator {
public:
    // Values of reconnectionStatus.
    static constexpr int kIdle = 0;
    static constexpr int kInProgress = 1;
    static constexpr int kFailedForGood = 5;

    SocketReconnectionUtil();

    // The connection `handle` of `owner` to `host` and `port` is the one to re-establish when it is lost.
    void Initialize(SocketHandle handle, const std::string& host, int port, SocketWrapper* owner);
    bool CheckAndReconnect() override;
    bool IsReconnecting() const override;
    // The owner received the server's reconnect acknowledgement ("692").
    void AcknowledgementReceived();
    // How much of the restore is written (any measure that grows); a change since the last reconnection lets the
    // next reconnection start a new window.
    void NoteProgress(std::int64_t written);

    int ReconnectionStatus() const { return reconnectionStatus; }
    int SocketReconnectionCount() const { return socketReconnectionCount; }
    int TotalAttempts() const { return totalAttempts; }
    int SocketCreationFailures() const { return socketCreationFailures; }
    int SocketReconnectionFailureAttempts() const { return socketReconnectionFailureAttempts; }
    // What the last reconnection came to ("Reconnected after 4 number of attempts", ...).
    std::string ProgressMessage() const;

private:
    // What CheckAndReconnect's caller does.
    enum class Role { Perform, Wait, Failed };

    Role SetReconnectionStatus();
    Role SetReconnectionStatusInReconnectionNeeded();
    bool ReconnectBackupServer(std::string& message, int& attempts);
    // Ends a reconnection that cannot start: there is no session to resume, or the owner is being stopped.
    bool RefuseReconnection(const std::string& why, std::string& message);
    void StartWindow();
    bool WaitForReconnectionInReconnectionProgressState();
    bool CheckReconnectionTimeOut();
    bool SocketInitializationCheck();
    void ReInitializingSocket();
    bool SendReconnectProtocol();
    void Reconnected();
    void SetReconnectionProgressDetails(bool reconnected, int attempts, std::string& message);
    void AddingSocketReconnectionFailureAttempts(bool result);
    void SetKeepAliveStatus();
    void SetStatus(int status);
    // The reconnection key: the MD5 digest of the current local time's text and socketNumber.
    std::string ReconnectionKey() const;

    std::unique_ptr<GenericSocketReconnectionHanler> handler;
    SocketHandle currentSocket = INVALID_SOCKET;
    std::string serverAddress;
    std::int32_t port = 0;
    std::int32_t socketNumber = 0;
    std::atomic<int> reconnectionStatus{kIdle};
    std::atomic<int> totalAttempts{0};
    std::atomic<int> socketReconnectionCount{0};
    std::atomic<int> socketCreationFailures{0};
    std::string lastReconnectionKey;
    std::string newReconnectionKey;
    std::atomic<bool> reconnectionInProgress{false};
    bool reconnectProtocolSent = false;
    bool isSocketInitialized = false;
    std::atomic<bool> ackReceived{false};
    // Connection mode and keep-alive interval of the re-established connection: a plain connection.
    int keepAliveStatus = 0;
    int keepAliveInterval = 0;
    mutable std::mutex statusLock;
    std::atomic<int> socketReconnectionFailureAttempts{0};

    SocketWrapper* owner_ = nullptr;
    std::string progressMessage_;
    ReconnectionFailureLog failureLog_;
    // The window of the reconnections, and the progress it was opened at.
    bool windowOpen_ = false;
    std::chrono::steady_clock::time_point windowEnd_;
    std::atomic<std::int64_t> progress_{0};
    std::int64_t progressAtWindowStart_ = 0;
};
