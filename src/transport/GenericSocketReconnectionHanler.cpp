/*
 * Drives one reconnection attempt for the owning wrapper, with every step bounded by
 * attemptDeadline_. InitializingSocket reconnects through the wrapper and copies its new handle
 * and socket. SendReconnectProtocol frames the session key itself. WaitingForReconnectAck reads
 * replies until the ack state is reached, then calls WaitForAckState. Each failure leaves its
 * reason in failureText_. Every step dereferences owner_, so SetOwner must come first.
 */
#include "transport/GenericSocketReconnectionHanler.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "logging/LoggingFacade.h"
#include "transport/MessageFraming.h"
#include "transport/ReconnectionTimeLimits.h"
#include "transport/SocketWrapper.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop request.
constexpr std::chrono::milliseconds kStopCheckInterval(100);

// A deadline already past gives zero, never a negative span.
std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

// isProxy is ignored, since every path goes through the wrapper.
void GenericSocketReconnectionHanler::SetOwner(SocketWrapper* owner, bool /*isProxy*/) {
    owner_ = owner;
}

// cancelRequest is optional and is read only when set.
bool GenericSocketReconnectionHanler::ReconnectionAbandoned() const {
    return owner_->stopRequested || !owner_->isReconnectionEnabled ||
           (owner_->cancelRequest && owner_->cancelRequest->load());
}

SocketHandle GenericSocketReconnectionHanler::InitializingSocket(const std::string& host, int port, int mode,
                                                                 int interval, const std::string& /*displayName*/) {
    failureText_.clear();
    // The connect may take what is left of the window, and never more than the socket's own limit.
    PosixLarkspurSocket& connection = owner_->embeddedSocket;
    const std::chrono::milliseconds ownLimit = connection.ConnectTimeLimit();
    // The connect gets at least 1 ms and at most the socket's own limit. With 250 ms left and a
    // 5000 ms limit it gets 250 ms; with the deadline past it still gets 1 ms. The limit is
    // restored afterwards, whatever the outcome.
    connection.SetConnectTimeLimit(std::clamp(TimeLeft(attemptDeadline_), std::chrono::milliseconds(1), ownLimit));
    std::string failure;
    const bool connected = owner_->EstablishConnection(host, port, mode, interval, &failure);
    connection.SetConnectTimeLimit(ownLimit);
    if (!connected) {
        // The connect failure's own text names the server only; the failure kind and the system's text say why.
        constexpr int kUnreachable = 3;
        // The text reads "<failure> :: [note ::] <system text>", where the note appears only when
        // the failure kind is kUnreachable.
        failureText_ = failure + " :: " +
                       (owner_->socket->GetConnectFailureKind() == kUnreachable
                            ? "network unreachable or address not available :: "
                            : "") +
                       owner_->socket->GetLastErrorText();
        return INVALID_SOCKET;
    }
    // The handle and socket are copied into this handler before AdoptReestablishedConnection; the
    // send and receive steps use these copies.
    socketHandle = owner_->remoteSocket;
    socket = owner_->socket;
    owner_->AdoptReestablishedConnection();
    return socketHandle;
}

void GenericSocketReconnectionHanler::SendReconnectProtocol(std::string& errorText) {
    // Straight on the new socket: the wrapper's Send would itself ask for a reconnection when it fails.
    const std::string key = owner_->SessionKey();
    // The length counts the code and the key, not the length field itself.
    const auto length = static_cast<int>(framing::kCodeSize + key.size());
    if (length > framing::kMaxMessageLength) {
        errorText = "The session identifier does not fit into a reconnect request";
        return;
    }
    // The field is reserved with '0' characters and overwritten once the length is known, so the
    // packet is kLengthFieldSize + length bytes.
    std::string packet(framing::kLengthFieldSize, '0');
    packet.append(framing::kReconnectRequestCode).append(key);
    framing::WriteLengthField(packet.data(), length);
    const int total = static_cast<int>(packet.size());
    // A partial send counts as a failure. errorText is written only on this failure or on a key
    // that is too long.
    if (socket->SendData(socketHandle, packet.data(), total) < total) {
        errorText = socket->GetLastErrorText();
    }
}

bool GenericSocketReconnectionHanler::ReceiveReconnectAck() {
    // Ends at whichever comes first: the acknowledgement wait or the attempt's deadline.
    const Clock::time_point deadline = std::min(Clock::now() + ReconnectionLimits().ackReceiveWait, attemptDeadline_);
    // One chunk may hold part of the acknowledgement, or the acknowledgement and more: the splitter sorts it out.
    while (ReconnectState() != kAckReceived) {
        if (ReconnectionAbandoned()) {
            failureText_ = "the connection is being closed";
            return false;
        }
        const std::chrono::milliseconds left = TimeLeft(deadline);
        if (left.count() == 0) {
            failureText_ = "no answer from the server";
            return false;
        }
        pollfd entry{socketHandle, POLLIN, 0};
        // Each poll waits at most kStopCheckInterval, so an abandoned reconnection is noticed
        // within about 100 ms even when much of the wait is left. A timeout or EINTR just loops
        // again.
        const int ready = poll(&entry, 1, static_cast<int>(std::min(left, kStopCheckInterval).count()));
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        int received = 0;
        const std::unique_ptr<char[]> chunk = socket->ReceiveAvailable(socketHandle, received);
        if (received < 0) {
            failureText_ = "Socket connection was not alive, it might be closed";
            return false;
        }
        if (received == 0) {
            failureText_ = "######### LIVE CONNECTION return value is zero ##########";
            return false;
        }
        // ProcessReceivedChunk signals an error by throwing a std::string, which becomes the
        // failure text here.
        try {
            owner_->ProcessReceivedChunk(chunk.get(), received, owner_->connectionNumber);
        } catch (const std::string& text) {
            failureText_ = " Error while Processing RecivedDataVector:: " + text;
            return false;
        }
    }
    return true;
}

bool GenericSocketReconnectionHanler::WaitingForReconnectAck() {
    LOG_SCOPE("GenericSocketReconnectionHanler::WaitingForReconnectAck");
    if (!ReceiveReconnectAck()) {
        failureText_ = "Failed to ReceiveReconnectAck " + failureText_;
        return false;
    }
    // The ack state gets its own bound, also cut short by the attempt's deadline. A failure here
    // replaces failureText_ wholly, with no detail added.
    if (!WaitForAckState(std::min(Clock::now() + ReconnectionLimits().ackStateWait, attemptDeadline_))) {
        failureText_ = "Failed to ReceiveReconnectAck ";
        return false;
    }
    LogInfo("Ack Reconnect Backup Success..");
    return true;
}

void GenericSocketReconnectionHanler::CloseSockets() {
    owner_->CloseSockets();
}

bool GenericSocketReconnectionHanler::IsSocketInitialized() {
    return owner_->isSocketInitialized;
}
