// The client side of one direct-streaming restore: opens the request channel to the backup server,
// authenticates with the operator's authorization code, fetches the restore points and the disk list (on the
// caller's thread), and then, on a thread of its own, receives the chosen disk block by block, decodes each
// block and writes it to the target disk, re-synchronising with the server after a network interruption.
//
// The outcome is published through `WriteSucceeded`, `BytesWritten` and, last, `Finished`: a reader that sees
// `Finished` true also sees the final values of the other two. `WriteSucceeded` is true only when the server's
// end-of-data marker arrived after every block before it was written and made durable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "streaming/DiskWriteManager.h"
#include "streaming/SessionRecords.h"
#include "streaming/SocketLibraryWrapper.h"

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
    ~RemoteDiskRecovery();
    RemoteDiskRecovery(const RemoteDiskRecovery&) = delete;
    RemoteDiskRecovery& operator=(const RemoteDiskRecovery&) = delete;

    // Replaces the channel (stopping the data handler of the previous one) and connects it.
    bool OpenChannel(const std::string& host, const std::string& port);
    // Stops the channel's data handler and forgets the channel.
    bool CloseChannel();
    bool AuthenticateSession(const std::string& token);
    // The "R24" answer's XML; empty when the server answered anything else or nothing.
    std::string FetchRestorePoints();
    // The answer to "R25" for the selected restore point, whatever its code; empty when none came.
    std::string FetchDiskList();

    // Runs PerformEntireDiskRecoverFromRemoteServer on a detached thread.
    void StartRestoreThread();
    void PerformEntireDiskRecoverFromRemoteServer();
    bool NotifyQuarnToPrepareForDiskRecovery();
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
    std::string LastErrorMessage;
    std::string LastErrorCode;
    std::string SessionId;
    double m_serverBuildNumber = -1.0;
    std::atomic<bool> WriteSucceeded{false};
    bool IsVolumeRestore = false;
    std::wstring DriverFolder;

private:
    // The restore loop, steps that take blocks until the end-of-data marker or a failure.
    void ReceiveAndWriteBlocks(bool newerGeneration);
    // Sends a request and waits for its answer.
    void Request(const char* code, const std::string& xml, std::string& text, std::string& answerCode);

    std::unique_ptr<SocketLibraryWrapper> channel_;
    DiskWriteManager writer_;
};
