/*
 * Mounts an SMB share with mount.cifs. For a named account it writes the credentials text into a
 * file in a private runtime folder, wipes the in-memory copy, and names the file in the mount
 * options; without a user name it mounts as guest. The helper's run is bounded in time and killed
 * when it overruns, and a failure is reported in the helper's own last words.
 */
#include "sysprep/CifsDriveBackend.h"

#include <chrono>

#include "app/SecretText.h"
#include "logging/LoggingFacade.h"
#include "platform/ProcessRunner.h"
#include "sysprep/DriveMapping.h"
#include "sysprep/PrivateRuntimeFolder.h"

namespace {

// The kernel gives up on an unreachable server by itself; this only bounds a helper that hangs.
constexpr std::chrono::seconds kMountTimeLimit{90};

}  // namespace

std::vector<std::string> CifsMountArguments(const NetworkShare& share, const std::string& mountPoint,
                                            const std::string& credentialsFile) {
    // An empty credentialsFile selects the guest option; the account never appears on the command
    // line itself.
    return {"mount.cifs", share.SlashForm(), mountPoint, "-o",
            credentialsFile.empty() ? std::string("guest") : "credentials=" + credentialsFile};
}

std::string CifsCredentialsText(const ShareCredentials& credentials) {
    std::string text = "username=" + credentials.User.Name + "\npassword=" + credentials.Password + "\n";
    // The domain line is written only when a domain was given.
    if (!credentials.User.Domain.empty()) {
        text += "domain=" + credentials.User.Domain + "\n";
    }
    return text;
}

std::string CifsDriveBackend::Mount(const NetworkShare& share, const ShareCredentials& credentials,
                                    const std::string& mountPoint) {
    LOG_SCOPE("CifsDriveBackend::Mount");
    std::string error;
    std::optional<PrivateRuntimeFolder> folder;
    std::string credentialsFile;
    if (!credentials.User.Name.empty()) {
        folder = PrivateRuntimeFolder::Create(error);
        if (!folder) {
            return error;
        }
        std::string text = CifsCredentialsText(credentials);
        credentialsFile = folder->WriteFile("credentials", text, error);
        // Wiped before the write's result is checked, so the text is cleared on failure too.
        WipeSecret(text);
        if (credentialsFile.empty()) {
            return error;
        }
    }
    ProcessRunner runner(CifsMountArguments(share, mountPoint, credentialsFile));
    if (credentialsFile.empty()) {
        // A guest mount has no username in its options, so the user name comes from USER in the
        // environment.
        runner.Environment("USER", "guest");
    }
    LogInfo("Mounting a network drive: ", runner.CommandText());
    const ProcessResult result =
        runner.CaptureOutput().MergeErrorOutput().NullInput().Timeout(kMountTimeLimit).KillOnTimeout().Run();
    if (result.Succeeded()) {
        return {};
    }
    const std::string why = ToolFailure(result, "mount.cifs");
    LogError("mount.cifs failed: ", why);
    return why;
}
