#include "streaming/RemoteDiskRecovery.h"

#include <exception>
#include <optional>

#include "logging/LoggingFacade.h"
#include "streaming/DataBlockLayout.h"
#include "streaming/DeflatorUtil.h"
#include "streaming/DiskWriteThread.h"
#include "streaming/SessionMessages.h"
#include "streaming/SocketDataHandler.h"

namespace {

constexpr const char* kRestoreStoppedText = "The restore was stopped before the whole disk was written.";

}  // namespace

RemoteDiskRecovery::RemoteDiskRecovery() = default;

RemoteDiskRecovery::~RemoteDiskRecovery() {
    if (restoreThread_.joinable()) {
        restoreThread_.join();
    }
}

bool RemoteDiskRecovery::OpenChannel(const std::string& host, const std::string& port) {
    // The previous channel's handler is stopped, so its receive thread ends instead of outliving the channel.
    channel_.reset();
    FailureText.clear();
    stopRequested_->store(false);
    channel_ = std::make_unique<SocketLibraryWrapper>();
    channel_->DataHandler()->cancelRequest = stopRequested_;
    return channel_->ConnectServer(host, port);
}

bool RemoteDiskRecovery::CloseChannel() {
    channel_.reset();
    return true;
}

bool RemoteDiskRecovery::Request(const char* code, const std::string& xml, std::string& text, std::string& answerCode) {
    if (!channel_) {
        FailureText = "No connection to the backup server.";
        return false;
    }
    try {
        channel_->SendthePacket(code, xml);
    } catch (const std::string& error) {
        FailureText = channel_->IsBroken() ? error : "The connection to the backup server failed:" + error;
        return false;
    }
    if (!channel_->ReceiveResponse(text, answerCode, stopRequested_.get())) {
        FailureText = channel_->FailureText();
        return false;
    }
    return true;
}

bool RemoteDiskRecovery::AuthenticateSession(const std::string& token) {
    LOG_SCOPE("RemoteDiskRecovery::AuthenticateSession");
    LogInfo("Gonna Authenticate Session");
    FailureText.clear();
    const std::string xml = BuildAuthenticationTokenXml(token);
    LogInfo("Token Xml :", RedactSecretAttributes(xml));
    std::string text;
    std::string code;
    if (!Request(kAuthenticateRequest, xml, text, code)) {
        LogError("Session Not authorized: ", FailureText);
        return false;
    }
    LogInfo("Response recvd:", code);
    if (code == kAuthorizedAnswer) {
        // A fresh record: an answer without BuildNumber must not keep the generation of an earlier server.
        SessionIdentity identity;
        if (ParseSessionInfoXml(text, identity)) {
            SessionId = identity.SessionID;
            m_serverBuildNumber = identity.BuildNumber;
            channel_->DataHandler()->SetSessionKey(SessionId);
            // The session identifier lets anyone resume the session: it is masked like the other secrets.
            LogInfo("Session authorized , Session String :", "********");
            return true;
        }
    } else if (code == kRefusedAnswer) {
        SessionError error;
        if (ParseErrorXml(text, error)) {
            LastErrorMessage = error.Message;
            LastErrorCode = error.Code;
            LogInfo("Session Not authorized:: ", LastErrorMessage);
            return false;
        }
    }
    FailureText = UnreadableAnswerText(kAuthenticateRequest);
    LogInfo("Session Not authorized");
    LogError(FailureText);
    return false;
}

std::string RemoteDiskRecovery::FetchRestorePoints() {
    FailureText.clear();
    std::string text;
    std::string code;
    if (!Request(kRestorePointsRequest, "", text, code)) {
        return std::string();
    }
    if (code != kRestorePointsAnswer) {
        FailureText = UnreadableAnswerText(kRestorePointsRequest);
        return std::string();
    }
    return text;
}

std::string RemoteDiskRecovery::FetchDiskList() {
    LOG_SCOPE("RemoteDiskRecovery::FetchDiskList");
    FailureText.clear();
    const std::string xml = BuildVersionInfoXml(SelectedRestorePoint);
    LogInfo("Sent Request For Disk List:", xml);
    std::string text;
    std::string code;
    if (!Request(kDiskListRequest, xml, text, code)) {
        return std::string();
    }
    return text;
}

bool RemoteDiskRecovery::NotifyQuarnToPrepareForDiskRecovery(DeflatorUtil& decoder) {
    LOG_SCOPE("RemoteDiskRecovery::NotifyQuarnToPrepareForDiskRecovery");
    const std::string xml = BuildDiskInfoXml(DiskInformation.DiskKey, IsVolumeRestore);
    LogInfo("Gonna Notify Quarn to prepare for Disk Read ", xml);
    std::string text;
    std::string code;
    if (!Request(kDiskInfoRequest, xml, text, code)) {
        return false;
    }
    RemoteDiskInfo answer = DiskInformation;
    if (!ParseDiskReadAckXml(text, answer)) {
        FailureText =
            "The backup server did not send the information of disk " + std::to_string(DiskInformation.DiskKey) + ".";
        return false;
    }
    DiskInformation = answer;
    PublishedTotalBytes = DiskInformation.TotalBytes;
    // A password that cannot be decoded fails here, before the target is touched.
    decoder.InitializeForInline(DiskInformation.Password);
    writer_.SetDevicePath(TargetDiskPath);
    writer_.SetZeroUnallocated(ZeroUnallocated);
    writer_.SetBlockDigests(BlockDigests);
    if (!writer_.InitDiskForRestore()) {
        FailureText = writer_.FailureText();
        return false;
    }
    channel_->SendthePacket(kStartStreamRequest, "");
    return true;
}

bool RemoteDiskRecovery::NotifyQuarnToFinalizeDiskRecovery() {
    LOG_SCOPE("RemoteDiskRecovery::NotifyQuarnToFinalizeDiskRecovery");
    LogInfo("Gonna Notify Quarn to Finalize for Disk Read");
    if (channel_ && channel_->DataHandler() != nullptr) {
        // The session ends: a connection lost from now on is not re-established, and a reconnection under way
        // gives up, so that nothing holds up the closing request.
        channel_->DataHandler()->isReconnectionEnabled = false;
    }
    // A broken channel sends nothing more: the server may still answer an earlier request on it.
    if (channel_ && !channel_->IsBroken() && channel_->DataHandler() != nullptr &&
        channel_->DataHandler()->IsConnectionUp()) {
        try {
            channel_->SendthePacket(kCloseSessionRequest, "");
        } catch (const std::string& error) {
            LogError("Error while performing BMR Streaming", error);
        }
    }
    channel_.reset();
    LogInfo("Notifcation Completed");
    return true;
}

void RemoteDiskRecovery::StartRestoreThread() {
    if (restoreThread_.joinable()) {
        restoreThread_.join();
    }
    Finished.store(false, std::memory_order_release);
    stopRequested_->store(false);
    FailureText.clear();
    restoreThread_ = std::thread([this] { PerformEntireDiskRecoverFromRemoteServer(); });
}

void RemoteDiskRecovery::FailRestore(const std::string& text) {
    LOG_SCOPE("RemoteDiskRecovery::PerformEntireDiskRecoverFromRemoteServer");
    LogError(text);
    FailureText = text;
    WriteSucceeded = false;
}

void RemoteDiskRecovery::ReceiveAndWriteBlocks(DeflatorUtil& decoder, bool newerGeneration) {
    LOG_SCOPE("RemoteDiskRecovery::PerformEntireDiskRecoverFromRemoteServer");
    SocketDataHandler* handler = channel_->DataHandler();
    // Blocks are decoded here while the one before goes to the disk on the write thread; every block taken is
    // written before this function returns, also when it throws.
    DiskWriteThread writes(writer_, BytesWritten,
                           DeflatorUtil::OutputCapacity(static_cast<std::int32_t>(StreamQueue::kSlotSize)));
    const auto writesFailed = [&] { FailRestore("Error while writing data to disk"); };
    // What ended the stream: the protocol error that ended the connection, its loss, or no block in time.
    const auto streamFailed = [&] {
        const std::string protocolError = handler->ProtocolError();
        FailRestore(!protocolError.empty()      ? protocolError
                    : handler->IsConnectionUp() ? kServerDidNotAnswerText
                                                : "The connection to the backup server was lost.");
    };
    StreamQueue::Lease block;
    for (;;) {
        // What is written decides whether a later reconnection may take a new window.
        handler->NoteRestoreProgress(BytesWritten);
        const bool taken = handler->TakeDataFromQueue(block, stopRequested_.get());
        if (*stopRequested_) {
            FailRestore(kRestoreStoppedText);
            return;
        }
        if (!taken) {
            LogError("Error in network connection while receiving data");
            streamFailed();
            return;
        }
        if (!handler->IsConnectionUp()) {
            streamFailed();
            return;
        }
        if (handler->IsSocketReconnected()) {
            // The server resumes after the last block that is on the disk, not after the last one decoded. What
            // was queued before the interruption goes, and the flag is cleared, before the server is told: the
            // blocks it then sends, and a later interruption, are never lost.
            if (!writes.WaitUntilWritten()) {
                writesFailed();
                return;
            }
            block.Reset();
            handler->FlushQueue();
            handler->ClearSocketReconnected();
            const std::string xml = BuildReconnectInfoXml(SessionId, writer_.LastBlockNumber());
            LogInfo("Send Reconnect Protocol", RedactSecretAttributes(xml));
            channel_->SendthePacket(kReconnectInfoRequest, xml);
            continue;
        }
        const std::uint8_t* bytes = block.Data();
        const auto received = static_cast<std::size_t>(block.Length());
        if (data_block::IsEndOfData(bytes, received, newerGeneration)) {
            // Succeeded once every block before the marker is written (and the rest zeroed when asked).
            if (!writes.WaitUntilWritten() || !writer_.ZeroRestOfTarget()) {
                writesFailed();
                return;
            }
            if (!writer_.ExtendPartitionTable()) {
                FailRestore(writer_.FailureText());
                return;
            }
            PartitionTableRewrites = writer_.PartitionTableRewrites();
            WriteSucceeded = true;
            return;
        }
        std::uint8_t* output = writes.FreeBuffer();
        if (output == nullptr) {
            writesFailed();
            return;
        }
        const DataBlockToWrite decoded =
            decoder.DecodeDataBlock(bytes, received, newerGeneration, output, writes.BufferCapacity());
        // The slot is free for the next block as soon as the block is decoded.
        block.Reset();
        if (!decoded.Damage.empty()) {
            FailRestore("Error in data block : " + decoded.Damage);
            return;
        }
        writes.Write(decoded.Length, decoded.BlockNumber);
    }
}

void RemoteDiskRecovery::PerformEntireDiskRecoverFromRemoteServer() {
    resurgo::logging::BindThreadLogger();
    LOG_SCOPE("RemoteDiskRecovery::PerformEntireDiskRecoverFromRemoteServer");
    WriteSucceeded = false;
    BytesWritten = 0;
    PublishedTotalBytes = 0.0;
    std::optional<std::string> failure;
    try {
        const bool newerGeneration = m_serverBuildNumber > 0.0;
        LogInfo(newerGeneration ? "Agent version above 900" : "Agent version below 900");
        LogInfo("l_bIs900OrGreaterVersionAgent : ", newerGeneration, " m_serverBuildNumber : ", m_serverBuildNumber);
        DeflatorUtil decoder;
        if (NotifyQuarnToPrepareForDiskRecovery(decoder)) {
            ReceiveAndWriteBlocks(decoder, newerGeneration);
        } else {
            FailRestore(FailureText);
        }
    } catch (const std::string& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        LogError("Error while performing BMR Streaming", *failure);
        FailureText = *failure;
        WriteSucceeded = false;
    }
    // What was written is not restored until it is durable on the target.
    if (!writer_.CloseDisk()) {
        if (WriteSucceeded) {
            FailureText = "What was written to " + TargetDiskPath + " could not be made durable.";
        }
        WriteSucceeded = false;
    }
    NotifyQuarnToFinalizeDiskRecovery();
    Finished.store(true, std::memory_order_release);
}
