// The client side of one direct-streaming restore: opens the request channel to the backup server,
// authenticates with the operator's authorization code, fetches the restore points and the disk list (on the
// caller's thread), and then, on a thread of its own, receives the chosen disk block by block, decodes each
// block and writes it to the target disk, re-synchronising with the server after a network interruption.
//
// The outcome is published through `WriteSucceeded`, `BytesWritten`, `FailureText` and, last, `Finished`: a reader
// that sees `Finished` true also sees the final values of the others. `WriteSucceeded` is true only when the
// server's end-of-data marker arrived after every block before it was written and made durable (and, on a larger
// target, the disk's GUID partition table was extended to its end).
//
// Nothing is done to the target before the server has answered "R27" with the disk's information: only then is
// the target opened and wiped, and only then is the server told to stream ("R29").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "streaming/DiskWriteManager.h"
#include "streaming/SessionRecords.h"
#include "streaming/SocketLibraryWrapper.h"

class DeflatorUtil;

// The disk entry of the listing the operator chose.
struct SelectedRemoteDisk {
    std::wstring Name;
    std::int32_t DiskIndex = 0;
    std::int64_t VolumeLength = 0;
    std::int64_t UsedStorageSpace = 0;
};

class RemoteDiskRecovery {
public:
    RemoteDiskRecovery();
    // Waits for the restore thread.
    ~RemoteDiskRecovery();
    RemoteDiskRecovery(const RemoteDiskRecovery&) = delete;
    RemoteDiskRecovery& operator=(const RemoteDiskRecovery&) = delete;

    // Replaces the channel (stopping the data handler of the previous one) and connects it.
    bool OpenChannel(const std::string& host, const std::string& port);
    // Stops the channel's data handler and forgets the channel.
    bool CloseChannel();
    // True when the server authorized the session. False when it refused (LastErrorCode, LastErrorMessage) or,
    // with FailureText set, when it did not answer or answered what cannot be read.
    bool AuthenticateSession(const std::string& token);
    // The "R24" answer's XML; empty when the server answered anything else or nothing (FailureText then says
    // which).
    std::string FetchRestorePoints();
    // The answer to "R25" for the selected restore point, whatever its code; empty when none came (FailureText).
    std::string FetchDiskList();

    // Runs PerformEntireDiskRecoverFromRemoteServer on the session's restore thread, after the thread of an
    // earlier restore has ended.
    void StartRestoreThread();
    void PerformEntireDiskRecoverFromRemoteServer();
    // Asks a running restore to end early (the operator cancelled): the restore thread stops waiting for the
    // server's answer or taking blocks within moments, ends as failed with what it wrote made durable, closes the
    // session and sets Finished. Any thread. A new channel or restore clears the request.
    void RequestStop() { stopRequested_->store(true); }
    // Asks for the disk ("R27") and takes its information from the answer, keys `decoder` with its password,
    // opens and wipes the target, then starts the stream ("R29"). False, with FailureText set, when one of
    // these fails: the stream has then not been started.
    bool NotifyQuarnToPrepareForDiskRecovery(DeflatorUtil& decoder);
    // Tells the server the session ends ("R31"), unless the channel is broken or down, and stops the channel.
    bool NotifyQuarnToFinalizeDiskRecovery();

    // The channel; null when none is open.
    SocketLibraryWrapper* Channel() const { return channel_.get(); }
    // The writer's number of the last block written (-1: none).
    std::int32_t LastWrittenBlock() const { return writer_.LastBlockNumber(); }

    std::atomic<bool> Finished{false};
    std::atomic<std::int64_t> BytesWritten{0};
    // DiskInformation.TotalBytes as the restore thread published it, for progress readers on other threads.
    std::atomic<double> PublishedTotalBytes{0.0};
    std::vector<RestorePoint> RestorePoints;
    RestorePoint SelectedRestorePoint;
    RemoteDiskInfo DiskInformation;
    SelectedRemoteDisk SelectedDisk;
    std::string HostName;
    std::string TargetDiskPath;
    // Zero what the stream does not supply, so that the target ends byte-identical to the streamed disk.
    bool ZeroUnallocated = false;
    // When set, the digest of every block written is kept there for a verification after the restore.
    StreamedBlockDigests* BlockDigests = nullptr;
    // What extending the partition table to a larger target's end rewrote once every block was written.
    std::vector<RewrittenRange> PartitionTableRewrites;
    std::string LastErrorMessage;
    std::string LastErrorCode;
    std::string SessionId;
    double m_serverBuildNumber = -1.0;
    std::atomic<bool> WriteSucceeded{false};
    // Why the last operation failed, in the operator's words; empty when it did not fail.
    std::string FailureText;
    bool IsVolumeRestore = false;
    std::wstring DriverFolder;

private:
    // The restore loop, steps that take blocks until the end-of-data marker or a failure.
    void ReceiveAndWriteBlocks(DeflatorUtil& decoder, bool newerGeneration);
    // Sends a request and waits for its answer; false, with FailureText set, when none came.
    bool Request(const char* code, const std::string& xml, std::string& text, std::string& answerCode);
    // Ends the restore as failed: logs `text` and keeps it as FailureText.
    void FailRestore(const std::string& text);

    std::unique_ptr<SocketLibraryWrapper> channel_;
    DiskWriteManager writer_;
    std::thread restoreThread_;
    // Shared with the channel's data handler, whose reconnection gives up when it is set.
    std::shared_ptr<std::atomic<bool>> stopRequested_ = std::make_shared<std::atomic<bool>>(false);
};
