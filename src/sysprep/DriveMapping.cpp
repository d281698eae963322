/*
 * Connects and disconnects network drives on drive-letter folders. Connecting validates the
 * request, refuses a letter whose folder is already a mount point, creates the folder, mounts
 * through the back-end chosen for this attempt, and then lists the share's root in a child
 * process; only a listable root counts as connected, and any failure triggers an unmount attempt.
 * Disconnecting unmounts only a network filesystem found on the letter's folder. ToolFailure turns
 * every helper's result into one line of text for the operator.
 */
#include "sysprep/DriveMapping.h"

#include <chrono>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <sstream>

#include "app/DriveLetters.h"
#include "app/SecretText.h"
#include "logging/LoggingFacade.h"
#include "platform/Utf8.h"
#include "sysprep/DriveMappingBackend.h"
#include "sysprep/NetworkShareName.h"

namespace {

// Longer than the FUSE client's own connection and answer limits, so that its error is what ends a listing.
constexpr std::chrono::seconds kListingTimeLimit{60};
constexpr std::chrono::seconds kUnmountTimeLimit{60};

// No space follows the colon; callers supply reasons as they are, and validation messages build
// their own "Error: " prefix.
std::wstring ErrorText(const std::string& reason) {
    return L"Error:" + Utf8ToWide(reason);
}

// The letter of "Z:" or "Z", upper case; 0 when `localName` is not one.
wchar_t LetterOfLocalName(const std::wstring& localName) {
    // Accepts "Z", "z" and "Z:"; rejects "", "ZZ" and "Z:\". After upper-casing, anything outside
    // A to Z, such as "1:", gives 0.
    if (localName.empty() || localName.size() > 2 || (localName.size() == 2 && localName[1] != L':')) {
        return 0;
    }
    const wchar_t letter = static_cast<wchar_t>(std::towupper(localName[0]));
    return letter >= L'A' && letter <= L'Z' ? letter : 0;
}

// Empty when the root of the share mounted on `mountPoint` can be listed within the time limit; else why not.
std::string RootListingFailure(const std::string& mountPoint) {
    // A child process lists it, so that a client that does not answer holds up nothing here: it is killed.
    const ProcessResult result = ProcessRunner({"ls", "-A", "--", mountPoint})
                                     .CaptureOutput()
                                     .MergeErrorOutput()
                                     .NullInput()
                                     .Timeout(kListingTimeLimit)
                                     .KillOnTimeout()
                                     .Run();
    return result.Succeeded() ? std::string() : ToolFailure(result, "listing " + mountPoint);
}

// Unmounts what is mounted on `mountPoint` now, when it is a network mount; empty when nothing stays.
std::string UnmountNetworkDrive(const std::string& mountPoint) {
    LOG_SCOPE("UnmountNetworkDrive");
    // A local filesystem mounted on the folder is never touched: only network types are unmounted.
    const std::optional<MountEntry> mount = MountTable::Current().At(mountPoint);
    if (!mount || !IsNetworkFileSystem(mount->FileSystemType)) {
        return {};
    }
    ProcessRunner runner(UnmountArguments(*mount));
    LogInfo("Unmounting a network drive: ", runner.CommandText());
    const ProcessResult result =
        runner.CaptureOutput().MergeErrorOutput().NullInput().Timeout(kUnmountTimeLimit).KillOnTimeout().Run();
    if (!result.Succeeded()) {
        const std::string why = ToolFailure(result, runner.Arguments().front());
        LogError("The network drive on ", mountPoint, " stays mounted: ", why);
        return why;
    }
    return {};
}

}  // namespace

// Order of preference: a start failure, then a timeout, then the last non-blank output line, then
// how the process ended. With output "mount error(13): Permission denied\n\n" the answer is that
// line; lines of only spaces, tabs or carriage returns are skipped.
std::string ToolFailure(const ProcessResult& result, const std::string& tool) {
    if (!result.Started()) {
        return tool + " could not be started: " + std::strerror(result.StartError);
    }
    if (result.TimedOut) {
        return tool + " did not finish in time";
    }
    std::istringstream lines(result.Output);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \t\r") != line.npos) {
            last = line;
        }
    }
    if (!last.empty()) {
        return last;
    }
    return result.Signal != 0 ? tool + " was ended by signal " + std::to_string(result.Signal)
                              : tool + " ended with exit code " + std::to_string(result.ExitCode);
}

std::vector<std::string> UnmountArguments(const MountEntry& mount) {
    // rfind with position 0 is a prefix test, so "fuse.rclone" matches as well as plain "fuse".
    if (mount.FileSystemType == "fuse" || mount.FileSystemType.rfind("fuse.", 0) == 0) {
        return {"fusermount", "-u", mount.MountPoint};
    }
    return {"umount", mount.MountPoint};
}

std::wstring CheckDriveMappingRequest(const DriveMappingRequest& request) {
    // Checks run in field order and stop at the first bad value; user and password are checked
    // only when other credentials are asked for.
    if (LetterOfLocalName(request.LocalName) == 0) {
        return L"Error: Local Drive must be a drive letter followed by \":\".";
    }
    std::wstring error;
    if (!ParseNetworkShare(request.Remote, error)) {
        return error;
    }
    if (request.UseOtherCredentials) {
        if (!ParseShareUser(request.User, error)) {
            return error;
        }
        return CheckSharePassword(request.Password);
    }
    return {};
}

std::wstring ConnectNetworkDrive(const DriveMappingRequest& request) {
    LOG_SCOPE("ConnectNetworkDrive");
    // Validation comes before anything runs, so an invalid request leaves no folder and no mount
    // behind.
    if (std::wstring error = CheckDriveMappingRequest(request); !error.empty()) {
        return error;
    }
    std::wstring ignored;
    const wchar_t letter = LetterOfLocalName(request.LocalName);
    // The request has just passed the same parses, so the optionals dereferenced below are set and
    // the errors can be ignored.
    const std::optional<NetworkShare> share = ParseNetworkShare(request.Remote, ignored);
    ShareCredentials credentials;
    if (request.UseOtherCredentials) {
        credentials = {*ParseShareUser(request.User, ignored), WideToUtf8(request.Password)};
    }

    const std::string mountPoint = DriveLetterMountPoint(letter);
    // Each early return from here on wipes the converted password first, like the normal path
    // after the mount.
    if (MountTable::Current().IsMountPoint(mountPoint)) {
        WipeSecret(credentials.Password);
        return ErrorText("The local device name is already in use.");
    }
    std::error_code folderError;
    std::filesystem::create_directories(mountPoint, folderError);
    if (folderError) {
        WipeSecret(credentials.Password);
        return ErrorText("cannot make the folder " + mountPoint + ": " + folderError.message());
    }

    LogInfo("Connecting ", share->SlashForm(), " to ", mountPoint,
            credentials.User.Name.empty() ? std::string(" as guest") : " as user " + credentials.User.Name);
    const std::unique_ptr<DriveMappingBackend> backend = MakeDriveMappingBackend();
    std::string why = backend->Mount(*share, credentials, mountPoint);
    WipeSecret(credentials.Password);
    if (why.empty()) {
        // A mount that succeeded is not enough; the root must also list within the time limit.
        why = RootListingFailure(mountPoint);
        if (!why.empty()) {
            const std::string clientReason = backend->ConnectionFailure();
            // The back-end's own reason, when it has one, replaces the listing failure as more
            // specific.
            why = clientReason.empty() ? why : clientReason;
        }
    }
    if (why.empty()) {
        LogInfo("Network drive ", mountPoint, " connected");
        return {};
    }
    LogError("Connecting ", share->SlashForm(), " failed: ", why);
    // Also after a failed mount: a helper that ran out of time may have mounted all the same.
    if (const std::string stays = UnmountNetworkDrive(mountPoint); !stays.empty()) {
        why += "; the drive could not be unmounted again: " + stays;
    }
    return ErrorText(why);
}

std::wstring DisconnectNetworkDrive(const std::wstring& localName) {
    LOG_SCOPE("DisconnectNetworkDrive");
    const wchar_t letter = LetterOfLocalName(localName);
    // An invalid local name skips the mount-table lookup and is reported as a connection that does
    // not exist.
    const std::string mountPoint = letter == 0 ? std::string() : DriveLetterMountPoint(letter);
    const std::optional<MountEntry> mount = letter == 0 ? std::nullopt : MountTable::Current().At(mountPoint);
    if (!mount || !IsNetworkFileSystem(mount->FileSystemType)) {
        return ErrorText("This network connection does not exist.");
    }
    const std::string why = UnmountNetworkDrive(mountPoint);
    return why.empty() ? std::wstring() : ErrorText(why);
}
