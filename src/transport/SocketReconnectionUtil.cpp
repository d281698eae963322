/*
 * Coordinates the re-establishment of one wrapper's lost connection. CheckAndReconnect picks a
 * role under statusLock: the caller that finds the status idle performs the reconnection, callers
 * arriving meanwhile poll until it ends, and after kFailedForGood every caller gets false at once.
 * The performer repeats attempts through the handler (open a connection, send the reconnect
 * request, wait for the acknowledgement) until one is acknowledged or the window ends.
 * reconnectionStatus, progressMessage_ and reconnectProtocolSent are shared between threads and
 * changed under statusLock.
 */
#include "transport/SocketReconnectionUtil.h"

#include <ctime>
#include <thread>

#include "app/TextFormats.h"
#include "logging/LoggingFacade.h"
#include "platform/Utf8.h"
#include "transport/NetworkUtil.h"
#include "transport/ReconnectionTimeLimits.h"
#include "transport/SocketWrapper.h"

namespace {

// Slept before every attempt, the first included, so failing attempts never follow each other
// without a break.
constexpr std::chrono::milliseconds kAttemptPause(100);
// A waiting caller looks at the status every 1.1 seconds.
constexpr std::chrono::milliseconds kWaitPause(1000);
constexpr std::chrono::milliseconds kWaitPauseTail(100);

}  // namespace

SocketReconnectionUtil::SocketReconnectionUtil() : handler(std::make_unique<GenericSocketReconnectionHanler>()) {}

// Records where to reconnect and the owner whose session key every reconnection checks; both keys
// start as the key made from the current time and this handle.
void SocketReconnectionUtil::Initialize(SocketHandle handle, const std::string& host, int port, SocketWrapper* owner) {
    currentSocket = handle;
    serverAddress = host;
    this->port = port;
    owner_ = owner;
    handler->SetOwner(owner, false);
    socketNumber = static_cast<std::int32_t>(handle);
    lastReconnectionKey = ReconnectionKey();
    newReconnectionKey = lastReconnectionKey;
    SetKeepAliveStatus();
}

// Md5Hex of the current date-time text followed by the socket number, as UTF-8, so the key depends
// on both the time text and the handle.
std::string SocketReconnectionUtil::ReconnectionKey() const {
    return WideToUtf8(Md5Hex(GetDateTimeText(std::time(nullptr)) + std::to_string(socketNumber)));
}

void SocketReconnectionUtil::SetKeepAliveStatus() {
    LOG_SCOPE("SocketReconnectionUtil::SetKeepAliveStatus");
    LogInfo("KeepAlive Status :: ", keepAliveStatus, " :: KeepAlive Interval :: ", keepAliveInterval);
}

bool SocketReconnectionUtil::IsReconnecting() const {
    return reconnectionStatus == kInProgress;
}

void SocketReconnectionUtil::AcknowledgementReceived() {
    handler->AcknowledgementReceived();
}

// The recorded progress decides in StartWindow whether a new reconnection gets a fresh window.
void SocketReconnectionUtil::NoteProgress(std::int64_t written) {
    progress_ = written;
}

std::string SocketReconnectionUtil::ProgressMessage() const {
    std::lock_guard lock(statusLock);
    return progressMessage_;
}

void SocketReconnectionUtil::SetStatus(int status) {
    std::lock_guard lock(statusLock);
    reconnectionStatus = status;
}

// Taking statusLock makes the idle-to-in-progress step atomic, so two callers failing together
// cannot both become the performer.
SocketReconnectionUtil::Role SocketReconnectionUtil::SetReconnectionStatus() {
    std::lock_guard lock(statusLock);
    return SetReconnectionStatusInReconnectionNeeded();
}

// Expects statusLock held. Idle becomes kInProgress and the caller performs; kFailedForGood gives
// Failed; any other status, such as kInProgress, makes the caller wait.
SocketReconnectionUtil::Role SocketReconnectionUtil::SetReconnectionStatusInReconnectionNeeded() {
    if (reconnectionStatus == kFailedForGood) {
        return Role::Failed;
    }
    if (reconnectionStatus == kIdle) {
        reconnectionStatus = kInProgress;
        return Role::Perform;
    }
    return Role::Wait;
}

bool SocketReconnectionUtil::CheckAndReconnect() {
    LOG_SCOPE("SocketReconnectionUtil::CheckAndReconnect");
    bool result = false;
    int attempts = 0;
    switch (SetReconnectionStatus()) {
        case Role::Perform: {
            reconnectionInProgress = true;
            std::string message;
            result = ReconnectBackupServer(message, attempts);
            std::lock_guard lock(statusLock);
            // Only an in-progress status is put back to idle; a kFailedForGood set during the
            // attempt stays, so later callers fail at once.
            if (reconnectionStatus == kInProgress) {
                reconnectionStatus = kIdle;
            }
            break;
        }
        case Role::Wait:
            result = WaitForReconnectionInReconnectionProgressState();
            break;
        case Role::Failed:
            break;
    }
    // Counted for every caller, waiters and refused callers included: a run of false answers grows
    // the count, one true answer clears it.
    AddingSocketReconnectionFailureAttempts(result);
    LogInfo("The result of re-connect attempt made : ", result, " :: Total attempts :: ", attempts);
    return result;
}

bool SocketReconnectionUtil::WaitForReconnectionInReconnectionProgressState() {
    // Polls without the lock until the performer leaves kInProgress; true when it ended anywhere
    // but kFailedForGood, for example idle after a success.
    while (reconnectionStatus == kInProgress) {
        std::this_thread::sleep_for(kWaitPause);
        std::this_thread::sleep_for(kWaitPauseTail);
    }
    return reconnectionStatus != kFailedForGood;
}

void SocketReconnectionUtil::AddingSocketReconnectionFailureAttempts(bool result) {
    if (result) {
        socketReconnectionFailureAttempts = 0;
    } else {
        ++socketReconnectionFailureAttempts;
    }
}

// A refusal is final: it closes the handler's connection and sets kFailedForGood, so every later
// CheckAndReconnect answers false without trying, with `why` as the message.
bool SocketReconnectionUtil::RefuseReconnection(const std::string& why, std::string& message) {
    LOG_SCOPE("SocketReconnectionUtil::ReconnectBackupServer");
    LogError(why);
    handler->CloseSockets();
    reconnectionInProgress = false;
    std::lock_guard lock(statusLock);
    reconnectionStatus = kFailedForGood;
    message = why;
    progressMessage_ = why;
    return false;
}

// A window opens only when none is open or progress moved since it opened. Example: opened at
// progress 1000; if the connection is lost again still at 1000 the old end holds, at 5000 a fresh
// full window starts.
void SocketReconnectionUtil::StartWindow() {
    const std::int64_t progress = progress_;
    if (!windowOpen_ || progress != progressAtWindowStart_) {
        windowOpen_ = true;
        windowEnd_ = std::chrono::steady_clock::now() + ReconnectionLimits().window;
        progressAtWindowStart_ = progress;
    }
}

bool SocketReconnectionUtil::ReconnectBackupServer(std::string& message, int& attempts) {
    LOG_SCOPE("SocketReconnectionUtil::ReconnectBackupServer");
    {
        std::lock_guard lock(statusLock);
        reconnectProtocolSent = false;
    }
    if (reconnectionStatus == kFailedForGood) {
        reconnectionInProgress = false;
        return false;
    }
    // Without a session key there is nothing the server could resume, so the reconnection is
    // refused rather than retried.
    if (owner_->SessionKey().empty()) {
        return RefuseReconnection(
            "The connection was lost before the session was authorized: there is no session "
            "to resume",
            message);
    }
    if (handler->ReconnectionAbandoned()) {
        return RefuseReconnection("The connection is being closed: it is not re-established", message);
    }
    StartWindow();
    // The handler's connects and waits stop at the window's end, so an attempt cannot run past it.
    handler->SetAttemptDeadline(windowEnd_);
    failureLog_.Reset();
    attempts = 0;
    bool reconnected = false;
    for (;;) {
        ++attempts;
        std::this_thread::sleep_for(kAttemptPause);
        if (CheckReconnectionTimeOut()) {
            // The attempt that only found the window over is not counted.
            --attempts;
            break;
        }
        if (handler->ReconnectionAbandoned()) {
            LogInfo("The connection is being closed: reconnection attempts end");
            break;
        }
        // A failed connect is retried; its socket is closed at the start of the next
        // ReInitializingSocket.
        if (!SocketInitializationCheck()) {
            continue;
        }
        // Reset before sending, so an acknowledgement state left from an earlier attempt cannot
        // count for this one.
        handler->SetReconnectState(SocketReconnectionHandler::kWaitingForAck);
        if (!SendReconnectProtocol()) {
            handler->CloseSockets();
            continue;
        }
        // Its answer is not used: the state read next decides the outcome.
        handler->WaitingForReconnectAck();
        const int state = handler->ReconnectState();
        // No acknowledgement before the deadline counts as a failed attempt; the connection is
        // closed and another attempt follows.
        if (state == SocketReconnectionHandler::kWaitingForAck) {
            ++socketCreationFailures;
            failureLog_.Failed(handler->FailureText());
            handler->CloseSockets();
            continue;
        }
        if (state == SocketReconnectionHandler::kAckReceived) {
            Reconnected();
            reconnected = true;
            break;
        }
        LogError(" The Reconnection error message ::", state);
        break;
    }
    if (!reconnected) {
        // Nothing may reach the server on a connection the session was not resumed on.
        handler->CloseSockets();
    }
    SetReconnectionProgressDetails(reconnected, attempts, message);
    LogInfo(message);
    LogInfo("#### The socket connnection attempts ", attempts, " :: reconnections :: ", socketReconnectionCount.load(),
            " :: total attempts :: ", totalAttempts.load(), " :: failed attempts :: ", socketCreationFailures.load());
    reconnectionInProgress = false;
    return reconnected;
}

bool SocketReconnectionUtil::CheckReconnectionTimeOut() {
    // Once past windowEnd_ the status becomes kFailedForGood, which ends reconnection for every
    // later caller too.
    if (std::chrono::steady_clock::now() <= windowEnd_) {
        return false;
    }
    LOG_SCOPE("SocketReconnectionUtil::CheckReconnectionTimeOut");
    LogError("#### The reconnection attempts timed out ####:: timeoutValue ::",
             std::chrono::duration_cast<std::chrono::seconds>(ReconnectionLimits().window).count());
    reconnectionInProgress = false;
    SetStatus(kFailedForGood);
    return true;
}

bool SocketReconnectionUtil::SocketInitializationCheck() {
    try {
        ReInitializingSocket();
        SetStatus(kInProgress);
    } catch (const std::string& text) {
        LOG_SCOPE("SocketReconnectionUtil::SocketInitializationCheck");
        LogError(" Error while Doing SocketInitializationCheck :: ", text);
        ++socketCreationFailures;
        failureLog_.Failed(text);
        return false;
    }
    if (!isSocketInitialized) {
        ++socketCreationFailures;
        failureLog_.Failed(handler->FailureText());
    }
    return isSocketInitialized;
}

void SocketReconnectionUtil::ReInitializingSocket() {
    // The earlier attempt's connection is closed first so it is not left open beside the new one.
    handler->CloseSockets();
    currentSocket = handler->InitializingSocket(serverAddress, port, keepAliveStatus, keepAliveInterval, serverAddress);
    isSocketInitialized = handler->IsSocketInitialized();
}

bool SocketReconnectionUtil::SendReconnectProtocol() {
    std::string error;
    handler->SendReconnectProtocol(error);
    if (!error.empty()) {
        ++socketCreationFailures;
        failureLog_.Failed("#### Error while Sending reconnect protocol " + error);
        return false;
    }
    std::lock_guard lock(statusLock);
    reconnectProtocolSent = true;
    return true;
}

void SocketReconnectionUtil::Reconnected() {
    ackReceived = true;
    // A fresh key is made on success and becomes the last key too, and the keep-alive restarts
    // under it.
    newReconnectionKey = ReconnectionKey();
    lastReconnectionKey = newReconnectionKey;
    // Nothing happens here on a connection without keep-alive (the only kind the console makes).
    handler->socket->StopKeepAlive(false);
    handler->socket->ResumeKeepAlive(currentSocket, newReconnectionKey);
}

void SocketReconnectionUtil::SetReconnectionProgressDetails(bool reconnected, int attempts, std::string& message) {
    std::lock_guard lock(statusLock);
    // Success needs both an acknowledgement and an initialized connection; anything else marks
    // kFailedForGood and the message gives the number of attempts.
    if (reconnected && isSocketInitialized) {
        reconnectionStatus = kIdle;
        message = "Reconnected after " + std::to_string(attempts) + " number of attempts";
        ++socketReconnectionCount;
        totalAttempts += attempts;
    } else {
        reconnectionStatus = kFailedForGood;
        message = "All attempts to reconnect failed : Attempts made - " + std::to_string(attempts);
    }
    progressMessage_ = message;
}
