// drives, map-drive and unmap-drive: the network drives of this machine, as the drive-mapping dialog connects and
// disconnects them. A drive's password comes from --password-file, the environment variable RESURGO_PASSWORD or a
// prompt on a terminal, never from the command line.

#include <cstdio>
#include <optional>
#include <string>

#include "app/DriveLetters.h"
#include "app/SecretText.h"
#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/PasswordSource.h"
#include "platform/MountTable.h"
#include "platform/Utf8.h"
#include "sysprep/DriveMapping.h"

namespace {

// The value is passed on as given, a bare letter or "Z:" alike; its form is checked later, by the
// mapping or disconnect call.
std::wstring LetterArgument(const CliArguments& arguments) {
    const std::optional<std::string> letter = arguments.Value("--letter");
    if (!letter) {
        throw UsageError("--letter is required");
    }
    return Utf8ToWide(*letter);
}

}  // namespace

int RunDrives(const CliArgs& args) {
    const CliArguments arguments(args, {});
    if (!arguments.Positional().empty()) {
        throw UsageError("drives takes no arguments");
    }
    // One snapshot of the mount table serves both the list of mapped drives and each drive's
    // lookup, so both see the same mounts.
    const MountTable mounts = MountTable::Current();
    for (const std::wstring& drive : MappedNetworkDrives(mounts)) {
        const std::string mountPoint = DriveLetterMountPoint(drive[0]);
        const std::optional<MountEntry> mount = mounts.At(mountPoint);
        // One tab-separated line per drive: its name, its mount point, the file system type and
        // the mount source.
        std::printf("%s\t%s\t%s\t%s\n", WideToUtf8(drive).c_str(), mountPoint.c_str(), mount->FileSystemType.c_str(),
                    mount->Source.c_str());
    }
    return 0;
}

int RunMapDrive(const CliArgs& args) {
    // --password-file is read only together with --user, because a password is used only for other
    // credentials.
    const CliArguments arguments(args, {"--letter", "--remote", "--user", "--password-file"});
    DriveMappingRequest request;
    request.LocalName = LetterArgument(arguments);
    const std::optional<std::string> remote = arguments.Value("--remote");
    if (!remote || !arguments.Positional().empty()) {
        throw UsageError("--remote is required, and nothing else");
    }
    request.Remote = Utf8ToWide(*remote);
    const std::optional<std::string> user = arguments.Value("--user");
    // A password file without a user would be silently ignored, so it is refused as a usage error.
    if (!user && arguments.Value("--password-file")) {
        throw UsageError("--password-file goes with --user");
    }
    if (user) {
        request.UseOtherCredentials = true;
        request.User = Utf8ToWide(*user);
        // The password comes from the file or RESURGO_PASSWORD first; the terminal prompt is the
        // last resort.
        std::optional<std::wstring> password = PasswordFromFileOrEnvironment(arguments.Value("--password-file"));
        if (!password) {
            password = PromptForPassword("Password for " + *user + ": ");
        }
        if (!password) {
            throw UsageError("--user needs a password: --password-file, RESURGO_PASSWORD or a terminal");
        }
        request.Password = std::move(*password);
        WipeSecret(*password);
    }
    // From the moment the password is in the request, it is wiped on each way out: before a
    // refused check is thrown and right after the connect attempt.
    if (const std::wstring invalid = CheckDriveMappingRequest(request); !invalid.empty()) {
        WipeSecret(request.Password);
        throw UsageError(WideToUtf8(invalid));
    }
    // An empty text means the drive was connected; any other text is the reason it was not,
    // printed as it is.
    const std::wstring error = ConnectNetworkDrive(request);
    WipeSecret(request.Password);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", WideToUtf8(error).c_str());
        return 1;
    }
    std::printf("Network Drive added successfully\n");
    return 0;
}

int RunUnmapDrive(const CliArgs& args) {
    const CliArguments arguments(args, {"--letter"});
    // The letter is read before the positional check, so a missing --letter is reported first.
    const std::wstring letter = LetterArgument(arguments);
    if (!arguments.Positional().empty()) {
        throw UsageError("unmap-drive takes only --letter");
    }
    // The local name as the dialog lists it ("Z:"), also when only the letter was given.
    const std::wstring error = DisconnectNetworkDrive(letter.size() == 1 ? letter + L":" : letter);
    // As with mapping, an empty text means success.
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", WideToUtf8(error).c_str());
        return 1;
    }
    std::printf("Network Drive disconnected successfully\n");
    return 0;
}
