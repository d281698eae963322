// Owns the client's TCP connection to the backup server: connects, runs the receive thread, and sorts every
// frame it receives. Frames of a textual response ("C86", "106"..., "C87") are reassembled into the response
// slot the request channel waits on; frames of a data block ("B82", "106"..., "B83") are collected in a slot of
// the bounded stream queue, which is queued for the session's restore thread when the block is complete.
//
// Lifetime: created by the request channel; once Initialize has started the receive thread, the handler is
// destroyed by that thread after RequestStop, which is therefore its last use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "streaming/StreamQueue.h"
#include "transport/LarkspurThread.h"
#include "transport/SocketReconnectionUtil.h"
#include "transport/SocketWrapper.h"

class SocketDataHandler : public SocketWrapper, public LarkspurThread {
public:
    // The longest textual response taken: a server that sends more breaks the protocol (an endless run of "106"
    // frames would otherwise grow the console without bound).
    static constexpr std::size_t kMaxResponseText = 16u << 20;

    SocketDataHandler();
    ~SocketDataHandler() override;

    // Thrown by Initialize when the receive thread could not be started: the handler has then been destroyed.
    struct ThreadNotStarted {};

    // Connects to `host` on `port` (decimal text), creates the stream queue and starts the receive thread. Throws
    // a text exception (std::string) when the connection cannot be made, and ThreadNotStarted.
    void Initialize(const std::string& host, const std::string& unused, const std::string& port);

    // One complete message (code and body) from the receive loop.
    void ProcessBuffer(const char* message, int length) override;
    // The connection was re-established: the block or response half received on the old one is abandoned, and a
    // stop request from now on ends the new one.
    void ReInitialize(LarkspurSocket* newSocket, SocketHandle newHandle) override;

    // The receive thread.
    void Run() override;

    // Takes the next data block into `destination` (at least StreamQueue::kSlotSize bytes): true with a block;
    // true without data (`length` 0) once the socket was re-established; false when the connection is gone or no
    // block came within the stream wait limit.
    bool GetDataFromQueue(std::uint8_t* destination, std::int32_t& length);
    // The same, lending the block where it lies in the queue instead of copying it: true with `block` holding it,
    // or without (an empty lease) once the socket was re-established. Also false soon after `stop` (when given)
    // becomes true, without a block.
    bool TakeDataFromQueue(StreamQueue::Lease& block, const std::atomic<bool>* stop = nullptr);
    void FlushQueue();

    // Waits at most `limit` for a complete response; false at once when the connection is down and none is ready,
    // and soon after `stop` (when given) becomes true.
    bool WaitForResponse(std::chrono::seconds limit, const std::atomic<bool>* stop = nullptr);
    // Copies the ready response (XML and code) and clears the slot.
    void TakeResponse(std::string& text, std::string& code);
    void ClearResponse();

    // The connection is established and its receive loop still runs.
    bool IsConnectionUp() const;
    // The text of the protocol error that ended the receive loop (a frame that cannot be processed); empty when
    // none did.
    std::string ProtocolError() const;
    bool IsSocketReconnected() const;
    void ClearSocketReconnected();
    // The lost connection is being re-established.
    bool IsReconnecting() const;
    // How much of the restore is written so far (see SocketReconnectionUtil::NoteProgress).
    void NoteRestoreProgress(std::int64_t bytesWritten);

    bool ReceiveThreadStarted() const { return receiveThreadStarted_.load(std::memory_order_acquire); }

    // Ends the receive loop and then Run; the receive thread destroys the handler afterwards.
    void RequestStop();

private:
    void MarkReceiveEnded();
    // Waits for a block as GetDataFromQueue describes; `take` tries to take one without waiting.
    template <typename Take>
    bool AwaitBlock(Take take, std::int32_t& length, const std::atomic<bool>* stop = nullptr);
    // Every frame but the data of a block (the frequent one, handled without a logging scope).
    void ProcessFrame(std::string_view code, const char* body, std::size_t bodyLength);
    // Starts a text response (1) or a data block (2): the response slot is emptied.
    void BeginAssembly(int mode);
    // Appends a "106" body to the block being assembled.
    void AppendBlockData(const char* body, std::size_t bodyLength);
    // Logs the text of a frame that cannot be processed, keeps it as the protocol error and throws it to the
    // receive loop, which then ends the connection.
    [[noreturn]] void ProcessingError(const std::string& text);

    std::string serverHost_;
    std::int32_t serverPort_ = 0;
    std::atomic<bool> receiveThreadStarted_{false};
    std::atomic<bool> receiveThreadEnded_{false};
    std::atomic<bool> receiveLoopEnded_{false};
    std::atomic<bool> stopRequested_{false};
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;

    // Response slot and block assembly, written by the receive thread; `responseReady_` is the hand-over point.
    mutable std::mutex responseMutex_;
    std::condition_variable responseChanged_;
    std::string responseText_;
    std::string responseCode_;
    std::atomic<bool> responseReady_{false};
    std::string protocolError_;
    int assemblyMode_ = 0;  // 1 text response, 2 data block; touched by the receive thread only
    std::size_t binaryLength_ = 0;
    // The queue slot the current data block is assembled in, claimed at "B82" and queued at "B83"; null while no
    // block is open (or the queue was closed).
    std::uint8_t* blockSlot_ = nullptr;

    // A second descriptor of the connection, closed only by the destructor: RequestStop shuts the connection
    // down through it, which ends a receive that waits for data, without any risk of touching a descriptor the
    // receive loop has already closed and the system has given to someone else.
    int wakeDescriptor_ = -1;

    std::shared_ptr<StreamQueue> queue_;
    // The coordinator attached as reconnectionUtil by Initialize.
    SocketReconnectionUtil* reconnection_ = nullptr;
};
