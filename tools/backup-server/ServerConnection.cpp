#include "ServerConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "transport/MessageFraming.h"

namespace {

constexpr std::size_t kFrameOverhead = framing::kLengthFieldSize + framing::kCodeSize;
// How long a reset waits at most for the bytes sent before it to be acknowledged.
constexpr int kResetDrainMilliseconds = 1000;

}  // namespace

ServerConnection::ServerConnection(SocketHandle handle, std::shared_ptr<ServerSession> session, SessionLookup lookup,
                                   const ServerFaults& faults, ServerSession::Logger log)
    : session_(std::move(session)), lookup_(std::move(lookup)), faults_(faults), log_(std::move(log)) {
    remoteSocket = handle;
    isSocketInitialized = true;
    reconnectionRole = kNoReconnection;
    // Answers are small and the client waits for each: none may wait for an acknowledgement.
    const int noDelay = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    session_->Attach(this);
}

ServerConnection::~ServerConnection() {
    session_->Detach(this);
}

void ServerConnection::Serve() {
    log_("connected");
    try {
        ReceiveData();
    } catch (const std::string& error) {
        log_(error);
    }
    session_->Detach(this);
    log_("disconnected");
}

void ServerConnection::ProcessBuffer(const char* message, int length) {
    if (length < 3) {
        return;
    }
    const std::string code(message, 3);
    const std::string body(message + 3, static_cast<std::size_t>(length - 3));
    const bool first = std::exchange(firstMessage_, false);
    if (code == framing::kReconnectRequestCode && first) {
        Resume(body);
        return;
    }
    if (code == faults_.ResetOnRequest) {
        log_("fault: resetting the connection instead of answering " + code);
        Close(true);
        return;
    }
    session_->OnRequest(code, body);
}

void ServerConnection::Resume(const std::string& key) {
    // The key is the session identifier, a secret: it is never logged.
    std::shared_ptr<ServerSession> resumed = lookup_(key);
    if (!resumed) {
        log_("69A names no known session: refused");
        Close(true);
        return;
    }
    const ServerSession::ResumeAnswer answer = resumed->AnswerResume();
    switch (answer) {
        case ServerSession::ResumeAnswer::Ignore:
            log_("fault: 69A heard, never acknowledged");
            return;
        case ServerSession::ResumeAnswer::Refuse:
            log_("fault: 69A refused");
            Close(true);
            return;
        case ServerSession::ResumeAnswer::Acknowledge:
        case ServerSession::ResumeAnswer::AcknowledgeThenReset:
            break;
    }
    log_("69A resumes its session");
    session_->Detach(this);
    session_ = std::move(resumed);
    session_->Attach(this);
    SendCode(std::string(framing::kReconnectAckCode));
    if (answer == ServerSession::ResumeAnswer::AcknowledgeThenReset) {
        log_("fault: resetting the connection right after 692");
        Close(true);
    }
}

void ServerConnection::SendFrame(std::string_view code, std::string_view payload) {
    SendCodedMessage(code, payload);
    if (faults_.KeepAlives) {
        SendCodedMessage("999", "");
    }
}

void ServerConnection::SendChunks(const char* data, std::size_t length) {
    if (faults_.ChunkSize <= 0) {
        SendDataChunks(data, static_cast<int>(length));
        return;
    }
    for (std::size_t at = 0; at < length;) {
        const std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(faults_.ChunkSize), length - at);
        SendFrame("106", std::string_view(data + at, piece));
        at += piece;
    }
}

void ServerConnection::SendFramed(std::string_view begin, const char* data, std::size_t length, std::string_view end) {
    if (faults_.ChunkSize > 0 || faults_.KeepAlives) {
        SendFrame(begin);
        SendChunks(data, length);
        SendFrame(end);
        return;
    }
    // The frames SendDataChunks would send, between the begin and end frames, leave in one send: one system
    // call per block instead of one per 7,200 bytes, and no small segment waits for the peer's acknowledgement.
    const std::size_t size = FrameIntoWire(begin, data, length, end);
    Send(wire_.data(), static_cast<int>(size), true);
}

std::size_t ServerConnection::FrameIntoWire(std::string_view begin, const char* data, std::size_t length,
                                            std::string_view end) {
    using namespace framing;
    const auto frame = [this](std::size_t at, std::string_view code, const char* payload, std::size_t size) {
        WriteLengthField(wire_.data() + at, kCodeSize + static_cast<int>(size));
        std::memcpy(wire_.data() + at + kLengthFieldSize, code.data(), kCodeSize);
        if (size > 0) {
            std::memcpy(wire_.data() + at + kLengthFieldSize + kCodeSize, payload, size);
        }
        return at + kLengthFieldSize + kCodeSize + size;
    };
    const std::size_t chunks = (length + kMaxChunkData - 1) / kMaxChunkData;
    wire_.resize(length + (chunks + 2) * kFrameOverhead);
    std::size_t at = frame(0, begin, nullptr, 0);
    for (std::size_t offset = 0; offset < length; offset += kMaxChunkData) {
        at = frame(at, kDataChunkCode, data + offset, std::min<std::size_t>(kMaxChunkData, length - offset));
    }
    return frame(at, end, nullptr, 0);
}

void ServerConnection::SendResponse(const std::string& code, const std::string& xml) {
    const std::string text = code + xml;
    std::lock_guard lock(sendMutex_);
    SendFramed("C86", text.data(), text.size(), "C87");
}

void ServerConnection::SendBlock(const std::vector<std::uint8_t>& block) {
    std::lock_guard lock(sendMutex_);
    SendFramed("B82", reinterpret_cast<const char*>(block.data()), block.size(), "B83");
}

void ServerConnection::SendHalfBlock(const std::vector<std::uint8_t>& block) {
    using namespace framing;
    std::lock_guard lock(sendMutex_);
    FrameIntoWire("B82", reinterpret_cast<const char*>(block.data()), block.size(), "B83");
    // The frames up to the middle "106" chunk, and half of that one: the cut falls inside a frame.
    const std::size_t chunks = (block.size() + kMaxChunkData - 1) / kMaxChunkData;
    const std::size_t middle = chunks / 2;
    const std::size_t middleData = std::min<std::size_t>(kMaxChunkData, block.size() - middle * kMaxChunkData);
    const std::size_t cut =
        kFrameOverhead + middle * (kFrameOverhead + kMaxChunkData) + (kFrameOverhead + middleData) / 2;
    Send(wire_.data(), static_cast<int>(cut), true);
}

void ServerConnection::SendCode(const std::string& code) {
    std::lock_guard lock(sendMutex_);
    SendFrame(code);
}

void ServerConnection::SendCodedFrame(const std::string& code, const std::string& payload) {
    std::lock_guard lock(sendMutex_);
    SendFrame(code, payload);
}

void ServerConnection::Close(bool reset) {
    const SocketHandle handle = remoteSocket.load();
    if (handle == INVALID_SOCKET) {
        return;
    }
    if (reset) {
        // A reset drops what the client has not yet acknowledged: the fault is meant to come after what was sent,
        // so the sent bytes are given a moment to arrive.
        for (int waited = 0, unsent = 1; unsent > 0 && waited < kResetDrainMilliseconds; waited += 5) {
            if (::ioctl(handle, SIOCOUTQ, &unsent) != 0) {
                break;
            }
            if (unsent > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // Dissolving the association of a TCP socket sends a reset and leaves the descriptor to its owner.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(handle, &unspecified, sizeof unspecified);
    }
    // Ends this connection's receive loop, which then closes the socket.
    ::shutdown(handle, SHUT_RDWR);
}
