/*
 * Decides whether a volume holds a Windows installation by looking for a Windows root folder name
 * at its root. A mounted volume is scanned through its directory. An unmounted NTFS volume is
 * listed with ntfsls, either on its own block device node or on a read-only mapping of its byte
 * range on the parent disk. A warning is logged when the listing or the mapping fails, and every
 * failure counts as false.
 */
#include "vhdlib/WindowsInstallationProbe.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "logging/LoggingFacade.h"
#include "platform/ProcessRunner.h"
#include "vhdlib/PathText.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWindowsRootFolders[] = {"Windows", "Program Files"};
// ntfsls reads a few MFT records; a volume that takes longer is unreadable for this purpose.
constexpr std::chrono::seconds kListingTimeLimit{30};

// Only A to Z are folded. Other bytes, including UTF-8 sequences, must match exactly. Texts of
// different sizes never match.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The root directory of the unmounted NTFS volume on `node`, read by ntfsls without mounting it. ntfsls opens
// the volume read-only, which also works on a hibernated or uncleanly shut down volume.
bool ListingHoldsWindowsInstallation(const std::string& node) {
    LOG_SCOPE("ListingHoldsWindowsInstallation");
    // -F marks each directory with a trailing '/'.
    const ProcessResult listing = ProcessRunner({"ntfsls", "-F", node})
                                      .CaptureOutput()
                                      .NullInput()
                                      .Timeout(kListingTimeLimit)
                                      .KillOnTimeout()
                                      .Run();
    // Started() tells a listing that ran and failed (its exit code is reported) from one that
    // could not start (its errno text is reported).
    if (!listing.Succeeded()) {
        LogWarn(
            "Unable to list the root of ", node, ": ",
            listing.Started() ? "exit code " + std::to_string(listing.ExitCode) : std::strerror(listing.StartError));
        return false;
    }
    std::istringstream lines(listing.Output);
    for (std::string line; std::getline(lines, line);) {
        // Because of -F, only directory lines end in '/', so a plain file named "Windows" does not
        // count. The slash is removed before comparing, so "WINDOWS/" matches.
        if (line.ends_with('/') && IsWindowsRootFolderName(std::string_view(line).substr(0, line.size() - 1))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsWindowsRootFolderName(std::string_view name) {
    for (std::string_view folder : kWindowsRootFolders) {
        if (EqualIgnoringAsciiCase(name, folder)) {
            return true;
        }
    }
    return false;
}

bool FolderHoldsWindowsInstallation(const std::string& root) {
    std::error_code ec;
    // The error_code overloads keep errors from throwing. An error while opening or advancing ends
    // the scan with false.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // If the type check fails, typeError is set and the entry counts as not a directory.
        // Because the check follows symlinks, a symlink to a directory counts.
        if (IsWindowsRootFolderName(it->path().filename().string()) && it->is_directory(typeError)) {
            return true;
        }
    }
    return false;
}

bool VolumeHoldsWindowsInstallation(StorageSystem& storage, const DiskVolumeInfo& volume) {
    LOG_SCOPE("VolumeHoldsWindowsInstallation");
    // Whole disks and non-NTFS volumes are never examined.
    if (volume.IsDisk || volume.FileSystem != L"NTFS") {
        return false;
    }
    if (!volume.MountPath.empty()) {
        return FolderHoldsWindowsInstallation(WideToUtf8(volume.MountPath));
    }
    const std::string node = WideToUtf8(volume.VolumeName);
    std::error_code ec;
    // The volume name is used directly only when it is a block device node. Otherwise its range is
    // mapped from the parent disk below.
    if (fs::is_block_file(node, ec)) {
        return ListingHoldsWindowsInstallation(node);
    }
    if (volume.Disk == nullptr) {
        return false;
    }
    int error = 0;
    std::optional<LoopMapping> mapping =
        storage.MapRangeReadOnly(WideToUtf8(volume.Disk->DevicePath), volume.StartOffset, volume.Length, error);
    if (!mapping) {
        LogWarn("Unable to map ", node, " for a look at its root: ", std::strerror(error));
        return false;
    }
    // The mapping is a local, so it is destroyed only after the listing on its node has finished.
    return ListingHoldsWindowsInstallation(mapping->Node());
}
