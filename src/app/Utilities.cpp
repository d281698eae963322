/*
 * Provides the console's helpers. Process helpers build argument vectors, which must be UTF-8, and
 * run them through ProcessRunner. Drive-letter helpers map letters 'C' to 'Z' onto subdirectories
 * of the configured map root and compare those paths with a MountTable snapshot.
 * FindBackupConfigFile scans one folder. The file also holds the two text formatters. The only
 * state the helpers share is the map-root setting and whichever mount table each call reads.
 */
#include "app/Utilities.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/Branding.h"
#include "app/Settings.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessRunner.h"
#include "platform/Utf8.h"

namespace {

std::vector<std::string> NarrowArguments(const std::vector<std::wstring>& arguments) {
    std::vector<std::string> narrow;
    narrow.reserve(arguments.size());
    for (const std::wstring& argument : arguments) {
        // ProcessRunner takes narrow strings, so each argument is converted to UTF-8 in its
        // original order.
        narrow.push_back(WideToUtf8(argument));
    }
    return narrow;
}

// Filesystem types of drives connected over the network. "fuseblk" is a FUSE filesystem on a local block device
// (ntfs-3g on a disk), so only plain "fuse" and "fuse.<helper>" count.
bool IsNetworkFileSystem(const std::string& type) {
    // rfind with position 0 is a prefix test: "fuse.sshfs" matches, while "fuseblk" fails both the
    // exact test and the "fuse." prefix.
    return type == "cifs" || type == "smb3" || type == "smbfs" || type == "nfs" || type == "nfs4" || type == "fuse" ||
           type.rfind("fuse.", 0) == 0;
}

// The drive letter whose mount point is `mountPoint`, or 0.
wchar_t LetterOfMountPoint(const std::string& mountPoint) {
    // The letters are scanned from 'Z' down to 'C' by exact string comparison, so `mountPoint`
    // must have the normalised form DriveLetterMountPoint produces; a mount at "<root>/A" gives 0.
    for (wchar_t letter = L'Z'; letter >= L'C'; --letter) {
        if (DriveLetterMountPoint(letter) == mountPoint) {
            return letter;
        }
    }
    return 0;
}

}  // namespace

std::vector<std::string> CommandInterpreterArgv(const std::string& command) {
    const char* comspec = std::getenv("COMSPEC");
    // An empty COMSPEC counts as unset, so "ls" becomes {"/bin/sh", "-c", "ls"}.
    return {comspec && *comspec ? comspec : "/bin/sh", "-c", command};
}

int RunShellCommand(const std::string& command) {
    const ProcessResult result = ProcessRunner(CommandInterpreterArgv(command)).Run();
    // A failed start and an end by a signal both give -1, so callers cannot tell them apart from
    // the result.
    return result.Started() && result.Signal == 0 ? result.ExitCode : -1;
}

int RunProgramAndWait(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    const std::string path = WideToUtf8(program);
    std::vector<std::string> argv = NarrowArguments(arguments);
    // argv[0] is the text after the last '/': "/usr/bin/tool" gives "tool". With no '/', npos + 1
    // wraps to 0 and the whole path is used.
    argv.insert(argv.begin(), path.substr(path.find_last_of('/') + 1));
    const ProcessResult result =
        ProcessRunner(std::move(argv)).Program(path).Timeout(std::chrono::milliseconds(10000)).Run();
    // Only a start failure is reported. Exit code and timeout are ignored, and StartError is an
    // errno value.
    if (!result.Started()) {
        ShowLastErrorMessage(L"CreateProcessW", result.StartError);
        return result.StartError;
    }
    return 0;
}

bool RunAndCapture(const std::vector<std::wstring>& argv, std::wstring& output) {
    // Like the console's own tools, the program gets no input: it must not wait for the operator.
    const ProcessResult result = ProcessRunner(NarrowArguments(argv)).CaptureOutput().NullInput().Run();
    // A program that started but exited with a nonzero code still returns true, with whatever it
    // printed.
    if (!result.Started()) {
        return false;
    }
    output = Utf8ToWide(result.Output);
    return true;
}

void ShowLastErrorMessage(const std::wstring&, int error) {
    // The label parameter is unnamed and unused; only the strerror text of `error` appears.
    MessageBox(nullptr, L"Error:" + Utf8ToWide(std::strerror(error)), MessageCaption(), MessageIcon::None,
               MessageButtons::Ok);
}

std::string DriveLetterMountPoint(wchar_t letter) {
    std::error_code error;
    // weakly_canonical resolves symbolic links in the existing part of the root. On failure the
    // raw setting is used, so a missing root still yields a path.
    std::filesystem::path root = std::filesystem::weakly_canonical(resurgo::settings::MapRoot(), error);
    if (error) {
        root = resurgo::settings::MapRoot();
    }
    // The letter is narrowed to char, which holds for 'C'..'Z'. lexically_normal removes "." and
    // ".." so that the string comparisons with mount points can match.
    return (root / std::string(1, static_cast<char>(letter))).lexically_normal().string();
}

wchar_t FindFreeDriveLetter() {
    // A single snapshot serves the whole scan. A letter is free when its path is not a mount
    // point, whether or not the directory exists.
    const MountTable mounts = MountTable::Current();
    for (wchar_t letter = L'Z'; letter >= L'C'; --letter) {
        if (!mounts.IsMountPoint(DriveLetterMountPoint(letter))) {
            return letter;
        }
    }
    return 0;
}

std::vector<std::wstring> MappedNetworkDrives() {
    return MappedNetworkDrives(MountTable::Current());
}

std::vector<std::wstring> MappedNetworkDrives(const MountTable& mounts) {
    std::vector<std::wstring> drives;
    for (const MountEntry& entry : mounts.Entries()) {
        const wchar_t letter = LetterOfMountPoint(entry.MountPoint);
        // Only the visible mount of a letter counts: a later mount on the same point hides this one.
        if (letter != 0 && IsNetworkFileSystem(mounts.At(entry.MountPoint)->FileSystemType)) {
            // For example L"Z:", the form compared by IsMappedNetworkDrive.
            const std::wstring name{letter, L':'};
            // Several table entries can share one mount point, so a letter is kept once, in the
            // order it is first met.
            if (std::find(drives.begin(), drives.end(), name) == drives.end()) {
                drives.push_back(name);
            }
        }
    }
    return drives;
}

bool IsMappedNetworkDrive(const std::wstring& path) {
    return IsMappedNetworkDrive(path, MountTable::Current());
}

bool IsMappedNetworkDrive(const std::wstring& path, const MountTable& mounts) {
    std::wstring drive;
    // A "X:" prefix is compared exactly against the upper-case names MappedNetworkDrives builds.
    if (path.size() >= 2 && path[1] == L':') {
        drive = path.substr(0, 2);
    } else {
        // Otherwise `path` is a path of this system. It counts only when the mount Holding returns
        // sits on a drive letter's point; no mount, or one elsewhere, gives false.
        const std::optional<MountEntry> mount = mounts.Holding(WideToUtf8(path));
        const wchar_t letter = mount ? LetterOfMountPoint(mount->MountPoint) : 0;
        if (letter == 0) {
            return false;
        }
        drive = {letter, L':'};
    }
    // The same snapshot is reused, so the letter lookup and the network check see one mount state.
    const std::vector<std::wstring> drives = MappedNetworkDrives(mounts);
    return std::find(drives.begin(), drives.end(), drive) != drives.end();
}

std::wstring FindBackupConfigFile(const std::wstring& folder) {
    const std::string folderPath = WideToUtf8(folder);
    std::error_code error;
    std::filesystem::directory_iterator entries(folderPath, error);
    // The folder may be on a network drive that is still coming up: try again for ten seconds.
    for (int retry = 0; error && retry < 10; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // Each attempt overwrites `error`, so the loop ends at the first success. With ten retries
        // that is at most eleven attempts, about ten seconds.
        entries = std::filesystem::directory_iterator(folderPath, error);
    }
    if (error) {
        // Prints the error's numeric value to standard output and returns empty.
        std::printf("FindFirstFile failed (%d)\n", error.value());
        return {};
    }
    // Avoids a doubled '/' when the folder already ends with one; an empty folder gives "/name".
    const std::string separator = !folderPath.empty() && folderPath.back() == '/' ? "" : "/";
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // When the type cannot be read, is_directory with an error code reports false, so the
        // entry is treated as a file. Directories are listed and skipped.
        if (entry.is_directory(error)) {
            std::printf("  %s   <DIR>\n", name.c_str());
            continue;
        }
        const std::string candidate = folderPath + separator + name;
        if (candidate.find(".sbc") != std::string::npos) {
            // The first match in iteration order is returned. Directory iteration order is
            // unspecified, so with several matches the one chosen is not fixed.
            return Utf8ToWide(candidate);
        }
        // Each non-matching file is listed on standard output.
        std::printf("  %s \n", name.c_str());
    }
    return {};
}

std::wstring Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On digest failure the result is empty.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: 0xA7 becomes "a7".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

std::wstring FormatByteSize(std::uint64_t bytes) {
    struct Unit {
        int shift;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{40, "TB"}, {30, "GB"}, {20, "MB"}, {10, "KB"}};
    unsigned whole = static_cast<unsigned>(bytes);
    unsigned fraction = 0;
    const char* unit = "B";
    for (const Unit& candidate : kUnits) {
        if (bytes >= (std::uint64_t{1} << candidate.shift)) {
            whole = static_cast<unsigned>(bytes >> candidate.shift);
            // Thousandths of the unit, truncated: 1536 MiB gives ((1536 & 0x3FF) * 1000) >> 10 =
            // 500, so "1.500GB".
            fraction = static_cast<unsigned>(((bytes >> (candidate.shift - 10)) & 0x3FF) * 1000 >> 10);
            unit = candidate.name;
            break;
        }
    }
    char text[80];
    // Below 1024 the unit stays "B" with ".000".
    std::snprintf(text, sizeof text, "%u.%03u%s", whole, fraction, unit);
    return Utf8ToWide(text);
}
