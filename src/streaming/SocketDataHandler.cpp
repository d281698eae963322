#include "streaming/SocketDataHandler.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "logging/LoggingFacade.h"
#include "streaming/SessionMessages.h"
#include "streaming/StreamWaitLimit.h"

namespace {

constexpr auto kReconnectionCheckInterval = std::chrono::milliseconds(50);

}  // namespace

SocketDataHandler::SocketDataHandler() {
    statusBlock = std::make_shared<SocketStatusBlock>();
}

SocketDataHandler::~SocketDataHandler() {
    LOG_SCOPE("SocketDataHandler::~SocketDataHandler");
    LogInfo("SocketDataHandler  Destructor called");
    if (wakeDescriptor_ >= 0) {
        ::close(wakeDescriptor_);
    }
    // Destroyed on the receive thread after Run, or by the channel when the thread never started: either way
    // no thread is left to wait for.
    LogInfo("StreamQueue Cleared");
}

void SocketDataHandler::Initialize(const std::string& host, const std::string& /*unused*/, const std::string& port) {
    LOG_SCOPE("SocketDataHandler::Initialize");
    serverHost_ = host;
    try {
        serverPort_ = std::stoi(port);
    } catch (const std::exception&) {
        throw std::string("Error While Establishing Socket Connection");
    }
    reconnectionRole = kReconnectActively;
    LogInfo("Gonna Connect Server");
    if (!EstablishConnection(serverHost_, serverPort_, LarkspurSocket::kPlainConnection, 0)) {
        throw std::string("Error While Establishing Socket Connection");
    }
    // Close-on-exec like the connection itself: a program the console starts never holds the connection.
    wakeDescriptor_ = ::fcntl(remoteSocket.load(), F_DUPFD_CLOEXEC, 0);
    queue_ = std::make_shared<StreamQueue>();
    auto reconnection = std::make_unique<SocketReconnectionUtil>();
    reconnection->Initialize(remoteSocket, serverHost_, serverPort_, this);
    reconnection_ = reconnection.get();
    reconnectionUtil = std::move(reconnection);
    // Marked before the thread starts, so that a connection the server ends at once is not marked afterwards.
    SetStatus(kStatusConnected, 1);
    receiveThreadStarted_.store(true, std::memory_order_release);
    if (StartThread(this, "NOFILE") == 0) {
        // The thread base has destroyed this handler.
        throw ThreadNotStarted{};
    }
    LogInfo("Connected Server");
}

void SocketDataHandler::Run() {
    resurgo::logging::BindThreadLogger();
    LOG_SCOPE("SocketDataHandler::Run");
    LogInfo("SocketDataHandler Receieve Thread  Started");
    try {
        ReceiveData();
    } catch (const std::string& error) {
        LogError("Receive catched , this might be due to the socket closed/disconnected ", error);
    }
    MarkReceiveEnded();
    {
        std::unique_lock lock(stopMutex_);
        stopChanged_.wait(lock, [&] { return stopRequested_.load(); });
    }
    LogInfo("SocketDataHandler Receieve Thread  Ended");
    receiveThreadEnded_ = true;
}

void SocketDataHandler::MarkReceiveEnded() {
    SetStatus(kStatusConnected, 0);
    {
        std::lock_guard lock(responseMutex_);
        receiveLoopEnded_ = true;
    }
    responseChanged_.notify_all();
    queue_->Close();
}

void SocketDataHandler::RequestStop() {
    stopRequested = true;
    if (wakeDescriptor_ >= 0) {
        // Everything sent so far still leaves; the receive loop sees the end of the connection.
        ::shutdown(wakeDescriptor_, SHUT_RDWR);
    }
    if (queue_) {
        // A receive thread waiting for a free slot must not wait for a consumer that is gone.
        queue_->Close();
    }
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    // Last use: once the receive thread sees the flag it destroys this handler.
    stopChanged_.notify_all();
}

void SocketDataHandler::ProcessBuffer(const char* message, int length) {
    if (length < 3) {
        return;
    }
    const std::string_view code(message, 3);
    const char* body = message + 3;
    const auto bodyLength = static_cast<std::size_t>(length - 3);
    if (code == "106" && assemblyMode_ == 2) {
        AppendBlockData(body, bodyLength);
        return;
    }
    ProcessFrame(code, body, bodyLength);
}

void SocketDataHandler::ProcessingError(const std::string& text) {
    LOG_SCOPE("SocketDataHandler::ProcessBuffer");
    LogError("Error in processing the buffer data : in proxy Server ", text);
    {
        std::lock_guard lock(responseMutex_);
        protocolError_ = text;
    }
    throw text;
}

void SocketDataHandler::AppendBlockData(const char* body, std::size_t bodyLength) {
    if (blockSlot_ == nullptr) {
        return;  // the queue was closed: the connection is ending
    }
    // Nothing is ever written past the slot: a longer block is a protocol error.
    if (bodyLength > StreamQueue::kSlotSize - binaryLength_) {
        ProcessingError("Data block larger than " + std::to_string(StreamQueue::kSlotSize) + " bytes");
    }
    std::memcpy(blockSlot_ + binaryLength_, body, bodyLength);
    binaryLength_ += bodyLength;
}

void SocketDataHandler::BeginAssembly(int mode) {
    std::lock_guard lock(responseMutex_);
    assemblyMode_ = mode;
    responseReady_ = false;
    responseText_.clear();
    responseCode_.clear();
    binaryLength_ = 0;
}

void SocketDataHandler::ProcessFrame(std::string_view code, const char* body, std::size_t bodyLength) {
    LOG_SCOPE("SocketDataHandler::ProcessBuffer");
    if (code == "106") {
        if (assemblyMode_ == 1) {
            const std::size_t length = strnlen(body, bodyLength);
            std::unique_lock lock(responseMutex_);
            if (length > kMaxResponseText - responseText_.size()) {
                lock.unlock();
                ProcessingError(kResponseTooLargeText);
            }
            responseText_.append(body, length);
        }
    } else if (code == "C86") {
        LogInfo("QUARN_DATA_PACKET_BEGIN :");
        BeginAssembly(1);
    } else if (code == "C87") {
        {
            std::lock_guard lock(responseMutex_);
            responseCode_ = responseText_.substr(0, 3);
            responseText_.erase(0, responseCode_.size());
            LogInfo("QUARN_DATA_PACKET_END :", responseCode_, ":Packet:", RedactSecretAttributes(responseText_));
            responseReady_.store(true, std::memory_order_release);
        }
        responseChanged_.notify_all();
    } else if (code == "B82") {
        BeginAssembly(2);
        // Blocks while every slot is taken; null once the session has stopped taking blocks. A block that was
        // open (cut short by a lost connection) is assembled again in its own slot.
        blockSlot_ = queue_->ClaimSlot();
    } else if (code == "B83") {
        if (blockSlot_ != nullptr) {
            queue_->QueueClaimedSlot(binaryLength_, static_cast<double>(std::time(nullptr)));
            blockSlot_ = nullptr;
        }
    } else if (code == "692") {
        LogInfo("Got the Reconnected Ack");
        if (reconnection_ != nullptr) {
            reconnection_->AcknowledgementReceived();
        }
    }
}

template <typename Take>
bool SocketDataHandler::AwaitBlock(Take take, std::int32_t& length, const std::atomic<bool>* stop) {
    LOG_SCOPE("SocketDataHandler::GetDataFromQueue");
    length = 0;
    if (!queue_) {
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    const auto limit = StreamWaitLimit();
    for (;;) {
        if (IsReconnecting()) {
            // No block can come while the connection is re-established: the wait for one starts afresh after.
            start = std::chrono::steady_clock::now();
        }
        if (take()) {
            return true;
        }
        // Returns at once when a block is queued or the connection ends.
        queue_->WaitForBlock(kReconnectionCheckInterval);
        if (m_IsSocketReconnected) {
            LogInfo("Socket Interrupted and reconnection success");
            length = 0;
            return true;
        }
        if (queue_->Count() > 0) {
            continue;
        }
        if (!IsConnectionUp()) {
            LogInfo("Socket Seems to have closed or reconnection failed");
            return false;
        }
        if (stop != nullptr && stop->load()) {
            return false;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            LogInfo("Timed Out Before receiving the packet");
            return false;
        }
    }
}

bool SocketDataHandler::GetDataFromQueue(std::uint8_t* destination, std::int32_t& length) {
    return AwaitBlock([&] { return queue_->PopInto(destination, length); }, length);
}

bool SocketDataHandler::TakeDataFromQueue(StreamQueue::Lease& block, const std::atomic<bool>* stop) {
    block.Reset();
    std::int32_t length = 0;
    return AwaitBlock([&] { return StreamQueue::Borrow(queue_, block); }, length, stop);
}

void SocketDataHandler::FlushQueue() {
    if (queue_) {
        queue_->Flush();
    }
}

bool SocketDataHandler::WaitForResponse(std::chrono::seconds limit, const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(responseMutex_);
    // Nobody signals a stop: it is looked at between short waits.
    while (!responseReady_.load() && !receiveLoopEnded_.load() && !(stop != nullptr && stop->load())) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        responseChanged_.wait_until(lock, std::min(deadline, now + kReconnectionCheckInterval));
    }
    return responseReady_.load(std::memory_order_acquire);
}

void SocketDataHandler::TakeResponse(std::string& text, std::string& code) {
    std::lock_guard lock(responseMutex_);
    text = std::move(responseText_);
    code = std::move(responseCode_);
    responseText_.clear();
    responseCode_.clear();
    responseReady_ = false;
}

void SocketDataHandler::ClearResponse() {
    // A data block being assembled keeps its bytes: its length restarts only at the next "B82".
    std::lock_guard lock(responseMutex_);
    responseText_.clear();
    responseCode_.clear();
    responseReady_ = false;
}

bool SocketDataHandler::IsConnectionUp() const {
    return GetStatus(kStatusConnected) != 0 && !receiveLoopEnded_.load();
}

std::string SocketDataHandler::ProtocolError() const {
    std::lock_guard lock(responseMutex_);
    return protocolError_;
}

bool SocketDataHandler::IsSocketReconnected() const {
    return m_IsSocketReconnected.load();
}

void SocketDataHandler::ClearSocketReconnected() {
    m_IsSocketReconnected = false;
}

bool SocketDataHandler::IsReconnecting() const {
    return reconnection_ != nullptr && reconnection_->IsReconnecting();
}

void SocketDataHandler::NoteRestoreProgress(std::int64_t bytesWritten) {
    if (reconnection_ != nullptr) {
        reconnection_->NoteProgress(bytesWritten);
    }
}

void SocketDataHandler::ReInitialize(LarkspurSocket* /*newSocket*/, SocketHandle newHandle) {
    // Runs while no frame is being processed. The slot claimed for a half-received block stays claimed and takes
    // the next block; nothing of the half block is ever queued.
    assemblyMode_ = 0;
    binaryLength_ = 0;
    blockSlot_ = nullptr;
    {
        std::lock_guard lock(responseMutex_);
        if (!responseReady_) {
            responseText_.clear();
            responseCode_.clear();
        }
    }
    // Same descriptor number, now for the new connection: RequestStop never sees a closed or reused number.
    if (wakeDescriptor_ >= 0) {
        ::dup3(newHandle, wakeDescriptor_, O_CLOEXEC);
    }
    if (stopRequested) {
        ::shutdown(newHandle, SHUT_RDWR);
    }
}
