#include "streaming/RemoteDiskRecovery.h"

#include <exception>
#include <optional>
#include <thread>

#include "logging/LoggingFacade.h"
#include "streaming/DataBlockLayout.h"
#include "streaming/DeflatorUtil.h"
#include "streaming/DiskWriteThread.h"
#include "streaming/SessionMessages.h"
#include "streaming/SocketDataHandler.h"

RemoteDiskRecovery::RemoteDiskRecovery() = default;
RemoteDiskRecovery::~RemoteDiskRecovery() = default;

bool RemoteDiskRecovery::OpenChannel(const std::string& host, const std::string& port) {
    // The previous channel's handler is stopped, so its receive thread ends instead of outliving the channel.
    channel_.reset();
    channel_ = std::make_unique<SocketLibraryWrapper>();
    return channel_->ConnectServer(host, port);
}

bool RemoteDiskRecovery::CloseChannel() {
    channel_.reset();
    return true;
}

void RemoteDiskRecovery::Request(const char* code, const std::string& xml, std::string& text, std::string& answerCode) {
    if (!channel_) {
        throw std::string("No connection to the backup server");
    }
    channel_->SendthePacket(code, xml);
    channel_->ReceiveResponse(text, answerCode);
}

bool RemoteDiskRecovery::AuthenticateSession(const std::string& token) {
    LOG_SCOPE("RemoteDiskRecovery::AuthenticateSession");
    LogInfo("Gonna Authenticate Session");
    const std::string xml = BuildAuthenticationTokenXml(token);
    LogInfo("Token Xml :", RedactSecretAttributes(xml));
    std::string text;
    std::string code;
    Request(kAuthenticateRequest, xml, text, code);
    LogInfo("Response recvd:", code);
    if (code == kAuthorizedAnswer) {
        // A fresh record: an answer without BuildNumber must not keep the generation of an earlier server.
        SessionIdentity identity;
        ParseSessionInfoXml(text, identity);
        SessionId = identity.SessionID;
        m_serverBuildNumber = identity.BuildNumber;
        channel_->DataHandler()->SetSessionKey(SessionId);
        LogInfo("Session authorized , Session String :", SessionId);
        return true;
    }
    if (code == kRefusedAnswer) {
        SessionError error;
        ParseErrorXml(text, error);
        LastErrorMessage = error.Message;
        LastErrorCode = error.Code;
        LogInfo("Session Not authorized:: ", LastErrorMessage);
        return false;
    }
    LogInfo("Session Not authorized");
    return false;
}

std::string RemoteDiskRecovery::FetchRestorePoints() {
    std::string text;
    std::string code;
    Request(kRestorePointsRequest, "", text, code);
    return code == kRestorePointsAnswer ? text : std::string();
}

std::string RemoteDiskRecovery::FetchDiskList() {
    LOG_SCOPE("RemoteDiskRecovery::FetchDiskList");
    const std::string xml = BuildVersionInfoXml(SelectedRestorePoint);
    LogInfo("Sent Request For Disk List:", xml);
    std::string text;
    std::string code;
    Request(kDiskListRequest, xml, text, code);
    return text;
}

bool RemoteDiskRecovery::NotifyQuarnToPrepareForDiskRecovery() {
    LOG_SCOPE("RemoteDiskRecovery::NotifyQuarnToPrepareForDiskRecovery");
    const std::string xml = BuildDiskInfoXml(DiskInformation.DiskKey, IsVolumeRestore);
    LogInfo("Gonna Notify Quarn to prepare for Disk Read ", xml);
    std::string text;
    std::string code;
    Request(kDiskInfoRequest, xml, text, code);
    ParseDiskReadAckXml(text, DiskInformation);
    PublishedTotalBytes = DiskInformation.TotalBytes;
    channel_->SendthePacket(kStartStreamRequest, "");
    return true;
}

bool RemoteDiskRecovery::NotifyQuarnToFinalizeDiskRecovery() {
    LOG_SCOPE("RemoteDiskRecovery::NotifyQuarnToFinalizeDiskRecovery");
    LogInfo("Gonna Notify Quarn to Finalize for Disk Read");
    if (channel_ && channel_->DataHandler() != nullptr && channel_->DataHandler()->IsConnectionUp()) {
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
    Finished.store(false, std::memory_order_release);
    std::thread([this] { PerformEntireDiskRecoverFromRemoteServer(); }).detach();
}

void RemoteDiskRecovery::ReceiveAndWriteBlocks(bool newerGeneration) {
    LOG_SCOPE("RemoteDiskRecovery::PerformEntireDiskRecoverFromRemoteServer");
    DeflatorUtil decoder;
    decoder.InitializeForInline(DiskInformation.Password);
    SocketDataHandler* handler = channel_->DataHandler();
    // Blocks are decoded here while the one before goes to the disk on the write thread; every block taken is
    // written before this function returns, also when it throws.
    DiskWriteThread writes(writer_, BytesWritten,
                           DeflatorUtil::OutputCapacity(static_cast<std::int32_t>(StreamQueue::kSlotSize)));
    const auto writesFailed = [&] {
        LogError("Error while writing data to disk");
        WriteSucceeded = false;
    };
    StreamQueue::Lease block;
    for (;;) {
        if (!handler->TakeDataFromQueue(block)) {
            LogError("Error in network connection while receiving data");
            WriteSucceeded = false;
            return;
        }
        if (!handler->IsConnectionUp()) {
            WriteSucceeded = false;
            return;
        }
        if (handler->IsSocketReconnected()) {
            // The server resumes after the last block that is on the disk, not after the last one decoded.
            if (!writes.WaitUntilWritten()) {
                writesFailed();
                return;
            }
            const std::string xml = BuildReconnectInfoXml(SessionId, writer_.LastBlockNumber());
            LogInfo("Send Reconnect Protocol", xml);
            channel_->SendthePacket(kReconnectInfoRequest, xml);
            handler->ClearSocketReconnected();
            block.Reset();
            handler->FlushQueue();
            handler->ClearResponse();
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
            LogError("Error in data block : ", decoded.Damage);
            WriteSucceeded = false;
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
        writer_.SetDevicePath(TargetDiskPath);
        writer_.SetZeroUnallocated(ZeroUnallocated);
        writer_.InitDiskForRestore();
        NotifyQuarnToPrepareForDiskRecovery();
        ReceiveAndWriteBlocks(newerGeneration);
    } catch (const std::string& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        LogError("Error while performing BMR Streaming", *failure);
        WriteSucceeded = false;
    }
    // What was written is not restored until it is durable on the target.
    if (!writer_.CloseDisk()) {
        WriteSucceeded = false;
    }
    NotifyQuarnToFinalizeDiskRecovery();
    Finished.store(true, std::memory_order_release);
}
