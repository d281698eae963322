// Turns one TCP connection into a message channel: frames every outgoing message with its four-digit length,
// splits the incoming stream back into whole messages and hands each to ProcessBuffer, and runs the receive loop,
// which survives connection losses according to the reconnection role. Base of the streaming data handler.
//
// Failures are text messages (std::string).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/MessageSplitter.h"
#include "transport/PosixLarkspurSocket.h"
#include "transport/ReconnectionCoordinator.h"

// Flag bytes shared between a wrapper and its owner.
using SocketStatusBlock = std::array<std::atomic<std::uint8_t>, 8>;

class SocketWrapper {
public:
    // Values of reconnectionRole.
    static constexpr int kNoReconnection = 0;
    static constexpr int kWaitForPeer = 1;        // the peer reconnects; the receive loop waits for it
    static constexpr int kReconnectActively = 2;  // this side reconnects through reconnectionUtil
    // Bytes of statusBlock.
    static constexpr int kStatusWaitingForPeer = 0;
    static constexpr int kStatusConnected = 1;
    static constexpr int kStatusStopInsteadOfReconnecting = 2;
    static constexpr int kStatusReconnectionFailed = 3;
    // Seconds the role-1 receive loop waits for the peer to reconnect.
    static constexpr int confTimeOutValue = 300;

    // The text of a framing error in the received stream.
    static constexpr std::string_view kFramingErrorText =
        "LKNT0001: Error in network connection. Client Backup Process Aborted.";
    static constexpr std::string_view kReconnectionWindowText =
        "because Reconnection attempt reached it maximum timeWindow, it might be caused when the application is "
        "closed abruptly or poor network connection";

    SocketWrapper() = default;
    // Closes the connection if it is still open.
    virtual ~SocketWrapper();
    SocketWrapper(const SocketWrapper&) = delete;
    SocketWrapper& operator=(const SocketWrapper&) = delete;

    // Handles one complete message: its code and payload, without the length field. The buffer belongs to the
    // wrapper, which frees it afterwards. May throw a text message.
    virtual void ProcessBuffer(const char* message, int length) = 0;
    // Hook for adopting a new socket; the base only reports the call on the standard output.
    virtual void ReInitialize(LarkspurSocket* newSocket, SocketHandle newHandle);

    // Connects to `host` and `port` (mode and interval as LarkspurSocket::ConnectServer). False when the
    // connection could not be made: the failure is logged, or given to `failureText` when the caller reports it.
    bool EstablishConnection(const std::string& host, int port, int mode, int keepAliveInterval,
                             std::string* failureText = nullptr);
    // The receive loop, run on the owner's receive thread. Returns true when it ends normally (peer closed,
    // stopRequested, an unrecoverable processing error, or the connection lost where no reconnection applies);
    // throws "There were some problem in connecting Socket ..." when recovery fails.
    bool ReceiveData();
    // Sends `packet`. Unless `alreadyFramed`, its first four bytes are reserved for the length field and
    // `length` counts the bytes after them (at most 9999). Returns the bytes sent, or -1 when the connection
    // failed and was re-established without this packet having been sent. Throws a text message otherwise.
    int Send(char* packet, int length, bool alreadyFramed = false);
    // Sends one message made of a three-character code and the payload.
    int SendCodedMessage(std::string_view code, std::string_view payload);
    // Sends `data` as "106" messages of at most 7200 data bytes each; returns the total bytes sent. A chunk
    // lost across a reconnection is sent again on the new connection.
    int SendDataChunks(const char* data, int length);
    // Closes the connection if one is open. Always true.
    bool CloseSockets();
    // Feeds a received chunk to the splitter. Returns the vectors of complete messages, or nulls when the
    // chunk completed none. A framing error drops every pending message, closes the connection and throws
    // kFramingErrorText.
    std::pair<std::vector<std::unique_ptr<char[]>>*, std::vector<int>*> GetBufferData(const char* chunk, int length);
    // Hands each message to ProcessBuffer in order and frees it; the vectors are empty afterwards, also when
    // ProcessBuffer throws (the text is passed on).
    bool ProcessReceivedDataVector(std::vector<std::unique_ptr<char[]>>& buffers, std::vector<int>& lengths);
    // Splits one chunk received on connection number `connection` and hands its complete messages to
    // ProcessBuffer (GetBufferData, then ProcessReceivedDataVector). Used by the receive loop and by a
    // reconnection reading the acknowledgement on another thread: one chunk at a time. A chunk of a connection
    // that has been replaced meanwhile is dropped: its stream was abandoned.
    void ProcessReceivedChunk(const char* chunk, int length, unsigned connection);
    // After the connection was re-established: abandons what was half received on the old one and lets the owner
    // adopt the new one (ReInitialize).
    void AdoptReestablishedConnection();

    // The session identifier sent with a reconnect request; empty until the session is authorized.
    void SetSessionKey(const std::string& key);
    std::string SessionKey() const;

    // Sets or reads one byte of statusBlock; nothing / 0 without a status block.
    void SetStatus(int index, std::uint8_t value);
    std::uint8_t GetStatus(int index) const;

    std::atomic<std::time_t> connectedAt{0};
    LarkspurSocket* socket = &embeddedSocket;
    std::atomic<SocketHandle> remoteSocket{INVALID_SOCKET};
    PosixLarkspurSocket embeddedSocket;
    // Attached by the owner; null when reconnection is not supported.
    std::unique_ptr<ReconnectionCoordinator> reconnectionUtil;
    std::shared_ptr<SocketStatusBlock> statusBlock;
    std::atomic<bool> isReconnectionEnabled{true};
    std::atomic<bool> stopRequested{false};
    // The owner's own stop request (the operator cancelled), when it has one: a reconnection gives up once it is
    // true. Set before the connection is made.
    std::shared_ptr<const std::atomic<bool>> cancelRequest;
    std::string serverAddress;
    int port = 0;
    std::atomic<bool> hasMessages{false};
    std::atomic<bool> isSocketInitialized{false};
    std::atomic<bool> keepAliveMode{false};
    std::atomic<bool> connectionLost{false};
    std::atomic<int> reconnectionRole{kNoReconnection};
    // Result of the last CheckAndReconnect; cleared by the session once it has resynchronised.
    std::atomic<bool> m_IsSocketReconnected{false};
    std::atomic<std::time_t> lastReceiveTime{0};
    std::atomic<std::time_t> lastSendTime{0};
    std::atomic<bool> isProcessing{false};
    // Counts the connections EstablishConnection made: tells a receive on a replaced connection from one on the
    // current connection even when the system gave the new connection the old one's descriptor number.
    std::atomic<unsigned> connectionNumber{0};
    MessageSplitter splitter;

private:
    // Handles a lost connection according to reconnectionRole: true to go on receiving, false to end the loop.
    bool RecoverConnection();
    void WaitForPeerReconnection();
    void ReconnectActively();
    // Asks the coordinator to reconnect; throws the text of a connection that cannot be repaired.
    void ReconnectThroughCoordinator();
    bool AnotherThreadReconnects() const;

    // Guards the splitter and the handing over of messages (ProcessReceivedChunk, AdoptReestablishedConnection).
    std::mutex processingMutex_;
    mutable std::mutex sessionKeyMutex_;
    std::string sessionKey_;
};
