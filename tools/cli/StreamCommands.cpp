// resurgo-cli stream-list and stream-restore: the direct-streaming session with a backup server, run as the
// wizard runs it. The authorization code comes from --code-file, the environment variable RESURGO_AUTH_CODE or
// a prompt on a terminal, never from the command line. stream-restore --zero-unallocated zeroes every range of the
// target that the stream does not supply; by default those ranges keep what the target held.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/RecoveryJob.h"
#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressReporter.h"
#include "cli/VerificationReport.h"
#include "platform/Utf8.h"
#include "streaming/RemoteDiskRecovery.h"
#include "streaming/RestoreLog.h"
#include "streaming/SessionMessages.h"
#include "streaming/StreamedBlockDigests.h"
#include "transport/LarkspurThread.h"
#include "vhdlib/CBackupSetInfo.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/RestoreTargetDevice.h"

namespace {

constexpr const char* kDefaultPort = "32004";

struct ServerAddress {
    std::string Host;
    std::string Port = kDefaultPort;
};

ServerAddress ParseServer(const std::string& text) {
    ServerAddress address;
    const auto colon = text.rfind(':');
    address.Host = text.substr(0, colon);
    if (colon != std::string::npos) {
        address.Port = text.substr(colon + 1);
        if (address.Port.empty() || address.Port.find_first_not_of("0123456789") != std::string::npos) {
            throw UsageError("--server takes HOST or HOST:PORT");
        }
    }
    if (address.Host.empty()) {
        throw UsageError("--server takes HOST or HOST:PORT");
    }
    return address;
}

int ParseIndex(const std::string& text, const char* option) {
    std::size_t used = 0;
    int value = -1;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < 0) {
        throw UsageError(std::string(option) + " takes a number from 0");
    }
    return value;
}

std::string AuthorizationCode(const std::optional<std::string>& codeFile) {
    if (codeFile) {
        std::ifstream in(*codeFile);
        std::string code;
        if (!in || !std::getline(in, code)) {
            throw std::runtime_error("cannot read the authorization code from " + *codeFile);
        }
        return code;
    }
    if (const char* code = std::getenv("RESURGO_AUTH_CODE")) {
        return code;
    }
    if (const std::optional<std::wstring> code = PromptForPassword("Authorization code: ")) {
        return WideToUtf8(*code);
    }
    throw UsageError("the authorization code comes from --code-file F, RESURGO_AUTH_CODE or a terminal prompt");
}

// Connects, authenticates and fetches the restore points, as the direct-streaming page does on Connect; prints
// the page's message and answers false when a step fails.
bool Connect(RemoteDiskRecovery& session, const ServerAddress& server, const std::string& code) {
    if (!session.OpenChannel(server.Host, server.Port)) {
        std::fprintf(stderr,
                     "Unable to connect to the backup server. Please ensure that the backup server is accessible "
                     "from this machine.\n");
        return false;
    }
    if (!session.AuthenticateSession(code)) {
        // A server that did not answer, or answered what cannot be read, did not judge the code.
        std::fprintf(stderr, "%s\n",
                     !session.FailureText.empty() ? session.FailureText.c_str()
                     : session.LastErrorCode == kNotWindowsErrorCode
                         ? "The entered Server IP is not a Windows system. Please provide a valid Windows IP address."
                         : "The entered Authorization Code is invalid. Please enter a valid code.");
        session.CloseChannel();
        return false;
    }
    const std::string points = session.FetchRestorePoints();
    if (points.empty()) {
        std::fprintf(stderr, "Error while fetching the restore points (timestamps) from backup server\n");
        if (!session.FailureText.empty()) {
            std::fprintf(stderr, "%s\n", session.FailureText.c_str());
        }
        session.CloseChannel();
        return false;
    }
    ParseTimeStampListXml(points, session.RestorePoints, session.HostName);
    return true;
}

// Selects restore point `index` and reads its disk list into `listing`; prints why when it cannot.
bool ReadDiskList(RemoteDiskRecovery& session, int index, CBackupSetInfo& listing) {
    if (static_cast<std::size_t>(index) >= session.RestorePoints.size()) {
        std::fprintf(stderr, "The server has no restore point %d.\n", index);
        return false;
    }
    session.SelectedRestorePoint = session.RestorePoints[static_cast<std::size_t>(index)];
    const std::string disks = session.FetchDiskList();
    if (disks.empty() || !listing.ReadListingXml(ListingXmlText{disks})) {
        std::fprintf(stderr, "Unable to fetch the disk list for restore \n");
        if (!session.FailureText.empty()) {
            std::fprintf(stderr, "%s\n", session.FailureText.c_str());
        }
        return false;
    }
    return true;
}

// The device list position of the disk whose device path is `path`; -1 when it is not a disk of this machine.
std::int32_t DiskIndexOf(const std::string& path) {
    RecoveryJob job;
    CVhdDllInputManager::DeviceList(job);
    for (const DeviceRecord& record : *job.Devices) {
        if (record.IsDisk && record.DevicePath == Utf8ToWide(path)) {
            return record.Index;
        }
    }
    return -1;
}

// Whether the disk at `path` may be restored to (a disk of this machine that holds neither the running system nor
// a volume in use); prints why not. Checked before the server is asked for anything, and once more, with the
// size, before it is asked for the disk.
bool TargetAccepted(const std::string& path, std::int32_t& deviceIndex) {
    deviceIndex = DiskIndexOf(path);
    if (deviceIndex < 0) {
        std::fprintf(stderr, "%s is not a disk of this machine (see resurgo-cli devices)\n", path.c_str());
        return false;
    }
    try {
        // The checks of the restore itself, which opens the disk the same way.
        RestoreTargetDevice::OpenDisk(DefaultStorageSystem(), path, "The restore target %s is refused.");
    } catch (const CCodeException& error) {
        std::fprintf(stderr, "%s\n", error.Message.c_str());
        return false;
    }
    return true;
}

// Waits, when the command ends, until the session's worker threads have ended (the receive thread ends once the
// channel is closed; the session joins its restore thread): the process must not run its static destructors (the
// logging library's among them) under them. Declared before the session, so that it runs after the session's
// destructor, also when a command ends by an exception.
struct SessionThreadsEnded {
    ~SessionThreadsEnded() {
        while (RunningThreadCount() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

}  // namespace

int RunStreamList(const CliArgs& args) {
    const CliArguments arguments(args, {"--server", "--restore-point", "--code-file"});
    const std::optional<std::string> serverText = arguments.Value("--server");
    if (!serverText || !arguments.Positional().empty()) {
        throw UsageError("--server HOST[:PORT] expected");
    }
    const ServerAddress server = ParseServer(*serverText);
    const std::optional<std::string> pointText = arguments.Value("--restore-point");
    const int pointIndex = pointText ? ParseIndex(*pointText, "--restore-point") : -1;
    const std::string code = AuthorizationCode(arguments.Value("--code-file"));

    // Before the session exists: its disk writer binds this thread's logger, and the first binding is final.
    ConfigureRestoreLog(std::filesystem::current_path().string());
    const SessionThreadsEnded threadsEnded;
    RemoteDiskRecovery session;
    if (!Connect(session, server, code)) {
        return 1;
    }
    std::printf("Host %s\n", session.HostName.c_str());
    for (std::size_t i = 0; i < session.RestorePoints.size(); ++i) {
        std::printf("%zu  %s\n", i, session.RestorePoints[i].TimeStampStr.c_str());
    }
    int status = 0;
    if (pointIndex >= 0) {
        CBackupSetInfo listing;
        if (!ReadDiskList(session, pointIndex, listing)) {
            status = 1;
        } else {
            for (const DiskListing& disk : listing.Disks) {
                std::printf("Disk%d  size %llu  used %llu\n", disk.DiskIndex,
                            static_cast<unsigned long long>(disk.VolumeLength),
                            static_cast<unsigned long long>(disk.UsedStorageSpace));
            }
            for (const PartitionListing& partition : listing.Partitions) {
                std::printf("  Disk%d  %s  offset %llu  length %llu\n", partition.AssociatedDisk,
                            WideToUtf8(partition.PartitionName).c_str(),
                            static_cast<unsigned long long>(partition.StartingOffset),
                            static_cast<unsigned long long>(partition.VolumeLength));
            }
        }
    }
    session.CloseChannel();
    return status;
}

int RunStreamRestore(const CliArgs& args) {
    const CliArguments arguments(args, {"--server", "--restore-point", "--disk", "--target", "--code-file"},
                                 {"--zero-unallocated", "--verify"});
    const std::optional<std::string> serverText = arguments.Value("--server");
    const std::optional<std::string> pointText = arguments.Value("--restore-point");
    const std::optional<std::string> diskText = arguments.Value("--disk");
    const std::optional<std::string> target = arguments.Value("--target");
    if (!serverText || !pointText || !diskText || !target || !arguments.Positional().empty()) {
        throw UsageError("--server, --restore-point, --disk and --target expected");
    }
    const ServerAddress server = ParseServer(*serverText);
    const int pointIndex = ParseIndex(*pointText, "--restore-point");
    const int diskNumber = ParseIndex(*diskText, "--disk");
    const std::string code = AuthorizationCode(arguments.Value("--code-file"));

    // Before the session exists: its disk writer binds this thread's logger, and the first binding is final.
    ConfigureRestoreLog(std::filesystem::current_path().string());
    std::int32_t deviceIndex = -1;
    if (!TargetAccepted(*target, deviceIndex)) {
        return 1;
    }
    const SessionThreadsEnded threadsEnded;
    RemoteDiskRecovery session;
    if (!Connect(session, server, code)) {
        return 1;
    }
    CBackupSetInfo listing;
    if (!ReadDiskList(session, pointIndex, listing)) {
        session.CloseChannel();
        return 1;
    }
    const auto disk = std::find_if(listing.Disks.begin(), listing.Disks.end(),
                                   [&](const DiskListing& d) { return d.DiskIndex == diskNumber; });
    if (disk == listing.Disks.end()) {
        std::fprintf(stderr, "Restore point %d has no disk %d.\n", pointIndex, diskNumber);
        session.CloseChannel();
        return 1;
    }
    session.DiskInformation.DiskKey = disk->DiskIndex;
    session.DiskInformation.Capacity = static_cast<double>(disk->UsedStorageSpace);
    session.SelectedDisk.Name = L"Disk" + std::to_wstring(disk->DiskIndex);
    session.SelectedDisk.DiskIndex = disk->DiskIndex;
    session.SelectedDisk.VolumeLength = static_cast<std::int64_t>(disk->VolumeLength);
    session.SelectedDisk.UsedStorageSpace = static_cast<std::int64_t>(disk->UsedStorageSpace);
    session.IsVolumeRestore = false;

    // Once more, now with the disk's size, before the server is asked for the disk. A direct-streaming restore
    // has no image file, as in the wizard.
    std::wstring message;
    if (!TargetAccepted(*target, deviceIndex)) {
        session.CloseChannel();
        return 1;
    }
    if (!CVhdDllInputManager::ValidateRestoreTarget(L"", deviceIndex, true, 0, "", message, true,
                                                    static_cast<double>(disk->VolumeLength))) {
        std::fprintf(stderr, "%s\n", message.empty() ? "The restore target was refused." : WideToUtf8(message).c_str());
        session.CloseChannel();
        return 1;
    }

    session.TargetDiskPath = *target;
    // The target ends byte-identical to the streamed disk: what no block supplies is zeroed, not left as it was.
    session.ZeroUnallocated = arguments.Flag("--zero-unallocated");
    StreamedBlockDigests digests;
    const bool verify = arguments.Flag("--verify");
    session.BlockDigests = verify ? &digests : nullptr;
    session.StartRestoreThread();
    std::optional<ProgressReporter> progress;
    // The end is noticed within a few milliseconds; the reporter decides when its line changes.
    constexpr auto kFinishCheck = std::chrono::milliseconds(5);
    while (!session.Finished.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kFinishCheck);
        const double total = session.PublishedTotalBytes.load();
        if (!progress && total > 0) {
            progress.emplace("stream-restore", static_cast<std::uint64_t>(total));
        }
        if (progress) {
            progress->Update(static_cast<std::uint64_t>(session.BytesWritten.load()));
        }
    }
    const bool succeeded = session.WriteSucceeded.load();
    // The closing line also after a failure: how far the restore came, the reason below it.
    if (progress) {
        progress->Finish(static_cast<std::uint64_t>(session.BytesWritten.load()));
    }
    if (!succeeded) {
        std::fprintf(stderr, "The restore from the backup server failed: %s\nSee %s/BMRestore.LOG.\n",
                     session.FailureText.empty() ? "no reason was given." : session.FailureText.c_str(),
                     std::filesystem::current_path().c_str());
        return 1;
    }
    std::fprintf(stderr, "Disk %d of restore point %d restored onto %s.\n", diskNumber, pointIndex, target->c_str());
    if (!verify) {
        return 0;
    }
    // The restore made its data durable before it reported success. Only the streamed disk's own range is
    // compared: what lies beyond it on a larger target is not the stream's.
    ChangeTargetBeforeVerification(*target);
    std::optional<ProgressReporter> verifyProgress;
    std::uint64_t verified = 0;
    const std::vector<BlockMismatch> mismatches =
        digests.CompareWithTarget(*target, session.ZeroUnallocated, disk->VolumeLength, session.PartitionTableRewrites,
                                  [&](std::uint64_t done, std::uint64_t total) {
                                      if (!verifyProgress) {
                                          verifyProgress.emplace("verify", total);
                                      }
                                      verifyProgress->Update(done);
                                      verified = done;
                                  });
    if (verifyProgress) {
        verifyProgress->Finish(verified);
    }
    return ReportVerification(*target, mismatches);
}
