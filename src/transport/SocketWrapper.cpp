/*
 * Implements the framing, sending, receiving and recovery of SocketWrapper. Send writes the length
 * field and sends. When a send fails under role kReconnectActively, it asks the coordinator to
 * reconnect and returns -1 so the caller sends again, as SendDataChunks does. ReceiveData reads
 * chunks and passes each through ProcessReceivedChunk, which holds processingMutex_, splits the
 * chunk with GetBufferData and hands the messages to ProcessBuffer through
 * ProcessReceivedDataVector. A lost connection goes to RecoverConnection. connectionNumber grows
 * with each successful EstablishConnection, so receives and chunks from a replaced connection can
 * be recognised. The statusBlock bytes report waiting, connection and failure to the owner.
 */
#include "transport/SocketWrapper.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"
#include "transport/MessageFraming.h"

namespace {

// Pause between checks of m_IsSocketReconnected while waiting for the peer: a 300-second wait
// makes up to about 3000 checks.
constexpr std::chrono::milliseconds kReconnectionPollPause(100);

}  // namespace

SocketWrapper::~SocketWrapper() {
    CloseSockets();
}

void SocketWrapper::ReInitialize(LarkspurSocket* /*newSocket*/, SocketHandle /*newHandle*/) {
    resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice, "ReInitialize SocketWrapper \n");
}

void SocketWrapper::SetStatus(int index, std::uint8_t value) {
    if (statusBlock) {
        (*statusBlock)[static_cast<std::size_t>(index)] = value;
    }
}

std::uint8_t SocketWrapper::GetStatus(int index) const {
    return statusBlock ? (*statusBlock)[static_cast<std::size_t>(index)].load() : 0;
}

bool SocketWrapper::EstablishConnection(const std::string& host, int port, int mode, int keepAliveInterval,
                                        std::string* failureText) {
    LOG_SCOPE("SocketWrapper::EstablishConnection");
    this->port = port;
    serverAddress = host;
    // Every connection goes through the embedded socket, whatever socket pointed to before.
    socket = &embeddedSocket;
    try {
        remoteSocket = socket->ConnectServer(host, port, mode, keepAliveInterval, host);
        // Counted only after ConnectServer succeeds, so a failed attempt leaves remoteSocket and
        // the current connection number unchanged.
        ++connectionNumber;
    } catch (const std::string& text) {
        if (failureText != nullptr) {
            *failureText = text;
        } else {
            LogError(" :: Establishing connection failed :: ", text);
        }
        return false;
    }
    if (mode == LarkspurSocket::kKeepAliveConnection) {
        keepAliveMode = true;
    }
    isSocketInitialized = true;
    connectedAt = std::time(nullptr);
    return true;
}

bool SocketWrapper::CloseSockets() {
    // The exchange lets only one caller go on to close, however many call at once.
    if (isSocketInitialized.exchange(false)) {
        // Taken out first, so that two threads closing at once never close one descriptor twice.
        SocketHandle handle = remoteSocket.exchange(INVALID_SOCKET);
        try {
            socket->CloseSocket(__FILE__, __LINE__, handle, false, false);
        } catch (const std::string&) {
            // Nothing more can be done about a connection that does not close.
        }
        keepAliveMode = false;
    }
    return true;
}

int SocketWrapper::Send(char* packet, int length, bool alreadyFramed) {
    LOG_SCOPE("SocketWrapper::Send");
    int total = length;
    if (!alreadyFramed) {
        // The length field holds at most four digits: 9999 passes, 10000 throws before anything is
        // written.
        if (length < 0 || length > framing::kMaxMessageLength) {
            // Five digits cannot go into the length field: the peer would lose the framing of the stream.
            throw " Message of " + std::to_string(length) + " bytes does not fit into one frame";
        }
        framing::WriteLengthField(packet, length);
        // The bytes on the wire include the length field: a 10-byte message goes out as 14 bytes.
        total = length + framing::kLengthFieldSize;
    }
    lastSendTime = std::time(nullptr);
    // While another thread re-establishes the connection nothing goes out: the server must see the reconnect
    // request first on the new connection. The packet counts as lost across the reconnection.
    const int sent = AnotherThreadReconnects() ? -1 : socket->SendData(remoteSocket, packet, total);
    if (sent >= total) {
        return sent;
    }
    // A short send leaves part of a frame on the stream, so the connection is closed and no
    // reconnection is tried.
    if (sent >= 0) {
        const std::string text = socket->GetLastErrorText();
        CloseSockets();
        throw " " + text;
    }
    // Only role kReconnectActively reconnects from a send; under kWaitForPeer the receive loop
    // waits for the peer instead.
    if (reconnectionRole != kReconnectActively) {
        throw std::string("The send got failed ,the reconnection will be done only for proxy client module");
    }
    try {
        if (!isReconnectionEnabled) {
            m_IsSocketReconnected = false;
            SetStatus(kStatusReconnectionFailed, 1);
            throw std::string("The send got failed ,reconnection disabled");
        }
        ReconnectThroughCoordinator();
    } catch (const std::string&) {
        SetStatus(kStatusConnected, 0);
        throw;
    }
    LogInfo("Socket Reconnected ,hence returning without sending packet");
    // -1 tells the caller that this packet never went out and must be sent again on the new
    // connection.
    return -1;
}

int SocketWrapper::SendCodedMessage(std::string_view code, std::string_view payload) {
    using namespace framing;
    // Length field, code, payload and one spare zero byte.
    std::vector<char> packet(kLengthFieldSize + kCodeSize + payload.size() + 1, '\0');
    // A code longer than kCodeSize is cut off; a shorter one leaves zero bytes in the rest of the
    // code field.
    std::memcpy(packet.data() + kLengthFieldSize, code.data(), std::min(code.size(), std::size_t{kCodeSize}));
    std::memcpy(packet.data() + kLengthFieldSize + kCodeSize, payload.data(), payload.size());
    // The length excludes the length field: code "106" with a 5-byte payload gives 8, and Send
    // fills the first four bytes.
    return Send(packet.data(), static_cast<int>(kCodeSize + payload.size()));
}

int SocketWrapper::SendDataChunks(const char* data, int length) {
    using namespace framing;
    // One buffer serves every chunk: the code is written once and only the data part is
    // overwritten.
    std::vector<char> packet(kLengthFieldSize + kCodeSize + kMaxChunkData + 1, '\0');
    std::memcpy(packet.data() + kLengthFieldSize, kDataChunkCode.data(), kCodeSize);
    int total = 0;
    int offset = 0;
    while (offset < length) {
        // With 15000 bytes and 7200 per chunk, the chunks carry 7200, 7200 and 600 bytes.
        const int chunk = std::min(length - offset, kMaxChunkData);
        std::memcpy(packet.data() + kLengthFieldSize + kCodeSize, data + offset, static_cast<std::size_t>(chunk));
        const int sent = Send(packet.data(), kCodeSize + chunk);
        if (sent == -1) {
            // The connection was re-established without this chunk: it goes again on the new connection.
            continue;
        }
        total += sent;
        // sent counts the length field and the code, so these are subtracted: 4 + 3 + 7200 sent
        // moves offset by 7200.
        offset += sent - kLengthFieldSize - kCodeSize;
    }
    return total;
}

std::pair<std::vector<std::unique_ptr<char[]>>*, std::vector<int>*> SocketWrapper::GetBufferData(const char* chunk,
                                                                                                 int length) {
    // hasMessages keeps what Feed returned for this chunk.
    hasMessages = splitter.Feed(chunk, length);
    if (splitter.framingError) {
        // Resolved here only: a logging scope for every received chunk would cost more than the chunk's framing.
        LOG_SCOPE("SocketWrapper::GetBufferData");
        splitter.messageBuffers.clear();
        splitter.messageLengths.clear();
        splitter.framingError = false;
        CloseSockets();
        LogError("Live Connection interrupted with error ", kFramingErrorText);
        throw std::string(kFramingErrorText);
    }
    if (splitter.messageBuffers.empty()) {
        // Nulls tell ProcessReceivedChunk there is nothing to hand over.
        return {nullptr, nullptr};
    }
    return {&splitter.messageBuffers, &splitter.messageLengths};
}

bool SocketWrapper::ProcessReceivedDataVector(std::vector<std::unique_ptr<char[]>>& buffers,
                                              std::vector<int>& lengths) {
    // Every buffer is freed and the vectors emptied however this ends, so no message is handed over twice.
    struct Clear {
        std::vector<std::unique_ptr<char[]>>& buffers;
        std::vector<int>& lengths;
        ~Clear() {
            buffers.clear();
            lengths.clear();
        }
    } clear{buffers, lengths};
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        try {
            ProcessBuffer(buffers[i].get(), lengths[i]);
        } catch (const std::string&) {
            LOG_SCOPE("SocketWrapper::ProcessReceivedDataVector");
            LogError("Error in processing the buffer data : in SocketFactory");
            throw;
        }
        // Each buffer is freed as soon as its message is handled, before the next message.
        buffers[i].reset();
    }
    return true;
}

void SocketWrapper::ProcessReceivedChunk(const char* chunk, int length, unsigned connection) {
    // Serialised with AdoptReestablishedConnection, so the splitter is never reset in the middle
    // of a Feed.
    std::lock_guard lock(processingMutex_);
    // The chunk came from a connection that has since been replaced; its stream was abandoned.
    if (connection != connectionNumber) {
        return;
    }
    const auto [buffers, lengths] = GetBufferData(chunk, length);
    if (buffers != nullptr) {
        ProcessReceivedDataVector(*buffers, *lengths);
    }
}

void SocketWrapper::AdoptReestablishedConnection() {
    std::lock_guard lock(processingMutex_);
    // Drops the partial message of the old stream; the new connection's bytes must not be joined
    // to it.
    splitter.Reset();
    ReInitialize(socket, remoteSocket);
}

void SocketWrapper::SetSessionKey(const std::string& key) {
    std::lock_guard lock(sessionKeyMutex_);
    sessionKey_ = key;
}

std::string SocketWrapper::SessionKey() const {
    std::lock_guard lock(sessionKeyMutex_);
    return sessionKey_;
}

bool SocketWrapper::AnotherThreadReconnects() const {
    // False when no coordinator is attached.
    return reconnectionUtil && reconnectionUtil->IsReconnecting();
}

bool SocketWrapper::ReceiveData() {
    LOG_SCOPE("SocketWrapper::ReceiveData");
    try {
        // A framing error makes the next pass treat the connection as lost, whatever that receive returns.
        bool forcedFailure = false;
        bool leave = false;
        do {
            isProcessing = false;
            int received = 0;
            // Taken before the blocking read, so a reconnection made during the read shows up as a
            // changed number afterwards.
            const unsigned connection = connectionNumber;
            const std::unique_ptr<char[]> chunk = socket->ReceiveAvailable(remoteSocket, received);
            // After a framing error, the next chunk is not processed; that pass goes to recovery
            // instead.
            if (received > 0 && !forcedFailure) {
                lastReceiveTime = std::time(nullptr);
                isProcessing = true;
                try {
                    ProcessReceivedChunk(chunk.get(), received, connection);
                } catch (const std::string& text) {
                    if (text == kFramingErrorText) {
                        LogInfo("Close Sockets Called as Zero Buffer Data Received, Attempting Reconnection");
                        forcedFailure = true;
                    } else {
                        LogError(" Error while Processing Received Data  :: ", text);
                        leave = true;
                    }
                } catch (...) {
                    LogError(".default Catch in ProcessRecivedDataVector  ::");
                    throw std::string(".default Catch in ProcessRecivedDataVector  ::");
                }
                // The loop condition is checked again: leave ends it, otherwise the next receive
                // follows.
                continue;
            }
            // A sending thread that re-establishes the connection closes the one this receive waited on: that
            // end is not the peer's, and the reconnection decides what follows.
            const bool replaced = connection != connectionNumber || AnotherThreadReconnects();
            // Zero bytes on the still-current connection, with no framing error, means the peer
            // closed it: the loop ends normally.
            if (received == 0 && !forcedFailure && !replaced) {
                LogInfo("######### LIVE CONNECTION return value is zero ########");
                break;
            }
            forcedFailure = false;
            // Another thread has already re-established the connection, so receiving resumes on
            // the new one without recovery.
            if (replaced && isSocketInitialized && !AnotherThreadReconnects()) {
                continue;
            }
            // False ends the loop normally; a thrown text reaches the handler below.
            leave = !RecoverConnection();
        } while (!leave && !stopRequested);
    } catch (const std::string& text) {
        // Every failure path closes the connection, clears the connected byte and sets
        // stopRequested before rethrowing with the prefix.
        CloseSockets();
        LogError(" Error while Receiving Data in SocketFactory :: ", text);
        SetStatus(kStatusConnected, 0);
        stopRequested = true;
        throw "There were some problem in connecting Socket " + text;
    }
    LogInfo("#### Breaking from client receive thread #### , Gonna Close Sockets");
    CloseSockets();
    SetStatus(kStatusConnected, 0);
    stopRequested = true;
    return true;
}

bool SocketWrapper::RecoverConnection() {
    switch (reconnectionRole) {
        case kWaitForPeer:
            WaitForPeerReconnection();
            break;
        case kReconnectActively:
            if (!isReconnectionEnabled) {
                connectionLost = true;
                return false;
            }
            ReconnectActively();
            break;
        default:
            // Nothing here can repair the connection.
            connectionLost = true;
            return false;
    }
    // Even after recovery succeeded, the owner can ask the loop to stop instead of receiving
    // again.
    if (GetStatus(kStatusStopInsteadOfReconnecting) != 0) {
        connectionLost = true;
        return false;
    }
    return true;
}

void SocketWrapper::WaitForPeerReconnection() {
    if (!isReconnectionEnabled) {
        connectionLost = true;
        SetStatus(kStatusReconnectionFailed, 1);
        m_IsSocketReconnected = false;
        throw std::string("Reconnection disabled, hence wait not needed");
    }
    SetStatus(kStatusWaitingForPeer, 1);
    // The steady clock is unaffected by changes to the wall clock; the wait ends when the peer
    // reconnects, stopRequested is set or 300 seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(confTimeOutValue);
    while (!m_IsSocketReconnected) {
        if (stopRequested || std::chrono::steady_clock::now() > deadline) {
            SetStatus(kStatusReconnectionFailed, 1);
            throw std::string("Reconnection Timeout reached");
        }
        std::this_thread::sleep_for(kReconnectionPollPause);
    }
    resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice, "Socket Reconnected \n");
    if (statusBlock) {
        SetStatus(kStatusWaitingForPeer, 0);
        m_IsSocketReconnected = false;
    }
}

void SocketWrapper::ReconnectThroughCoordinator() {
    if (!reconnectionUtil) {
        SetStatus(kStatusReconnectionFailed, 1);
        throw std::string("Reconnection is not supported  here for this connection");
    }
    // Blocks until the coordinator reports the outcome; the result is kept for the session to see.
    const bool reconnected = reconnectionUtil->CheckAndReconnect();
    m_IsSocketReconnected = reconnected;
    if (!reconnected) {
        SetStatus(kStatusReconnectionFailed, 1);
        // A failed reconnection always throws the window text, whatever the cause inside the
        // coordinator.
        throw std::string(kReconnectionWindowText);
    }
}

void SocketWrapper::ReconnectActively() {
    try {
        ReconnectThroughCoordinator();
        // The reconnection may have left a receive time-out on the new connection.
        socket->SetReceiveTimeout(remoteSocket, 0);
    } catch (const std::string&) {
        SetStatus(kStatusConnected, 0);
        throw;
    }
}
