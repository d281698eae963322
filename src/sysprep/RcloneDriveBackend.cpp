/*
 * Mounts an SMB share as a rclone daemon. The server, the user, the domain and the obscured
 * password go to rclone as environment variables, and its config and log paths point into a
 * PrivateRuntimeFolder held in folder_. Mount creates that folder, obscures the password with a
 * separate "rclone obscure" run, then starts the mount. When the mount fails, ConnectionFailure
 * reads the log and LastRcloneError picks its last error line, which is preferred over the exit
 * status in the text returned. An empty return means the mount succeeded.
 */
#include "sysprep/RcloneDriveBackend.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/SecretText.h"
#include "logging/LoggingFacade.h"
#include "platform/ProcessRunner.h"
#include "sysprep/DriveMapping.h"

namespace {

using namespace std::chrono_literals;

// rclone's own limits: the daemon's wait for its mount, the time to open a connection and to wait for an answer
// of the server; one low-level try, so a refused account fails the listing at once instead of after retries.
const std::vector<std::string> kLimits = {"--daemon-wait", "30s", "--contimeout",        "15s",
                                          "--timeout",     "30s", "--low-level-retries", "1"};
constexpr std::chrono::seconds kMountTimeLimit{45};
constexpr std::chrono::seconds kObscureTimeLimit{30};
constexpr const char* kLogName = "rclone.log";

// The password in rclone's obscured form, or empty with the reason in `error`.
std::string Obscured(const std::string& password, std::string& error) {
    // The newline ends the line rclone reads from standard input ("-"). This copy is wiped once
    // the run is over.
    std::string input = password + "\n";
    const ProcessResult result = ProcessRunner({"rclone", "obscure", "-"})
                                     .Input(input)
                                     .CaptureOutput()
                                     .Timeout(kObscureTimeLimit)
                                     .KillOnTimeout()
                                     .Run();
    WipeSecret(input);
    std::string obscured = result.Output;
    // Strips the trailing line break from the output, leaving only the obscured text.
    while (!obscured.empty() && (obscured.back() == '\n' || obscured.back() == '\r')) {
        obscured.pop_back();
    }
    if (!result.Succeeded() || obscured.empty()) {
        error = ToolFailure(result, "rclone obscure");
        return {};
    }
    return obscured;
}

}  // namespace

std::vector<std::string> RcloneMountArguments(const NetworkShare& share, const std::string& mountPoint,
                                              const std::string& logFile) {
    std::vector<std::string> argv = {
        "rclone",   "mount",    ":smb:" + share.Share + (share.Path.empty() ? "" : "/" + share.Path),
        mountPoint, "--daemon", "--log-file",
        logFile};
    argv.insert(argv.end(), kLimits.begin(), kLimits.end());
    return argv;
}

std::string LastRcloneError(const std::string& log) {
    std::istringstream lines(log);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        // "2026/12/13 10:00:04 ERROR : /: Dir.Stat error: couldn't connect SMB: ..."
        const std::size_t level = line.find(" ERROR : ");
        if (level != line.npos) {
            // " ERROR : " is 9 characters long, so what is kept starts right after it, at the
            // message.
            last = line.substr(level + 9);
        } else if (line.find(" CRITICAL: ") != line.npos || line.find("Fatal error: ") != line.npos) {
            // Later matches overwrite earlier ones, so the last error line wins; the result is
            // empty when no line matches.
            last = line.substr(line.find(": ") + 2);
        }
    }
    return last;
}

std::string RcloneDriveBackend::Mount(const NetworkShare& share, const ShareCredentials& credentials,
                                      const std::string& mountPoint) {
    LOG_SCOPE("RcloneDriveBackend::Mount");
    std::string error;
    // Each Mount makes a new folder. Assigning it destroys the previous one, which removes that
    // folder and its old log.
    folder_ = PrivateRuntimeFolder::Create(error);
    if (!folder_) {
        return error;
    }
    // A guest connection: rclone has no anonymous logon, and a server maps the unknown user "guest" to its guest
    // account.
    const bool guest = credentials.User.Name.empty();
    std::string obscured;
    if (!guest) {
        obscured = Obscured(credentials.Password, error);
        // Obscured returns empty only together with a reason in `error`.
        if (obscured.empty()) {
            return error;
        }
    }
    ProcessRunner runner(RcloneMountArguments(share, mountPoint, folder_->Path() + "/" + kLogName));
    runner.Environment("RCLONE_CONFIG", folder_->Path() + "/rclone.conf")
        .Environment("RCLONE_SMB_HOST", share.Server)
        .Environment("RCLONE_SMB_USER", guest ? "guest" : credentials.User.Name)
        .Environment("RCLONE_SMB_PASS", obscured);
    if (!credentials.User.Domain.empty()) {
        runner.Environment("RCLONE_SMB_DOMAIN", credentials.User.Domain);
    }
    WipeSecret(obscured);
    LogInfo("Mounting a network drive: ", runner.CommandText());
    // Output is discarded because rclone writes to the log file given by --log-file, which is read
    // back on failure.
    const ProcessResult result = runner.NullInput().DiscardOutput().Timeout(kMountTimeLimit).KillOnTimeout().Run();
    if (result.Succeeded()) {
        return {};
    }
    const std::string logged = ConnectionFailure();
    const std::string why = logged.empty() ? ToolFailure(result, "rclone mount") : logged;
    LogError("rclone mount failed: ", why);
    return why;
}

std::string RcloneDriveBackend::ConnectionFailure() const {
    // Before any Mount there is no folder, and so no log to read.
    if (!folder_) {
        return {};
    }
    // A missing log leaves `text` empty, so the result is empty and Mount falls back to
    // ToolFailure.
    std::ifstream log(folder_->Path() + "/" + kLogName);
    std::stringstream text;
    text << log.rdbuf();
    return LastRcloneError(text.str());
}
