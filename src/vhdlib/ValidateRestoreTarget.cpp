/*
 * Decides whether an image may be restored onto the disk or volume picked by its position in the
 * freshly enumerated records, putting the reason into `message` for refusals that have one. The
 * size that must fit is the partition length, the server's disk size when streaming, or the
 * image's disk size. A partition restore also has its range checked against the opened image. The
 * chosen record and, for a disk, its volumes are then checked for room, the running system, mounts
 * and the backup location. Some refusals set no message.
 */
#include <algorithm>
#include <filesystem>
#include <limits>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/DiskEnumerator.h"
#include "vhdlib/ImageChainHelpers.h"
#include "vhdlib/PathText.h"
#include "vhdlib/VolumeRangeCheck.h"

namespace {

constexpr const wchar_t* kPasswordMismatch =
    L"Password given for encrypted image does not match. Please enter correct password.";

// The returned pointer points into `wide`, so the caller's string must outlive its use; an empty
// password is passed on as nullptr rather than as an empty string.
const wchar_t* PasswordOrNull(const std::string& password, std::wstring& wide) {
    wide = Utf8ToWide(password);
    return password.empty() ? nullptr : wide.c_str();
}

// True when `length` bytes from `offset` of the image may be restored as one volume; otherwise false, with the
// reason in `message` (none when the image cannot be opened for another reason than its password).
bool AcceptVolumeRange(const std::wstring& imagePath, const std::string& password, std::uint64_t offset,
                       std::uint64_t length, std::wstring& message) {
    std::wstring widePassword;
    try {
        CVHDFile image;
        // A failed Open returns false without a message; only an exception carrying
        // InvalidPasswordError sets one.
        if (!image.Open(imagePath, true, PasswordOrNull(password, widePassword))) {
            return false;
        }
        // An empty refusal means the range is accepted, and `message` is overwritten either way.
        const std::string refusal = CheckVolumeRange(image, offset, length);
        message = Utf8ToWide(refusal);
        return refusal.empty();
    } catch (const CCodeException& e) {
        if (e.Code == CCodeException::InvalidPasswordError) {
            message = kPasswordMismatch;
        }
        return false;
    }
}

// Zero, negative and NaN all give 0, because the comparison is false for NaN, and the caller
// refuses 0. The literal equals 2^64 as a double, so larger sizes saturate instead of overflowing
// the cast; 1.5e12 becomes 1500000000000.
std::uint64_t RemoteSize(double bytes) {
    if (!(bytes > 0)) {
        return 0;
    }
    return bytes >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(bytes);
}

}  // namespace

bool CVhdDllInputManager::ValidateRestoreTarget(const std::wstring& imagePath, std::int32_t deviceIndex, bool wholeDisk,
                                                std::uint64_t partitionLength, const std::string& password,
                                                std::wstring& message, bool directStreaming, double remoteDiskSize,
                                                std::uint64_t partitionOffset) {
    return ValidateRestoreTarget(DefaultStorageSystem(), imagePath, deviceIndex, wholeDisk, partitionLength, password,
                                 message, directStreaming, remoteDiskSize, partitionOffset);
}

bool CVhdDllInputManager::ValidateRestoreTarget(StorageSystem& storage, const std::wstring& imagePath,
                                                std::int32_t deviceIndex, bool wholeDisk, std::uint64_t partitionLength,
                                                const std::string& password, std::wstring& message,
                                                bool directStreaming, double remoteDiskSize,
                                                std::uint64_t partitionOffset) {
    LOG_SCOPE("CVhdDllInputManager::ValidateRestoreTarget");
    const std::string image = WideToUtf8(imagePath);
    const std::wstring backupRoot = Utf8ToWide(storage.DriveRootOf(image));
    const DiskEnumerator enumerator(storage);
    const auto& records = enumerator.Records();
    if (deviceIndex < 0 || static_cast<std::size_t>(deviceIndex) >= records.size()) {
        return false;
    }
    const DiskVolumeInfo& chosen = *records[static_cast<std::size_t>(deviceIndex)];
    std::error_code ec;
    // A streamed image lives on the server, so only a local restore needs the file; the error_code
    // overload keeps a failing check from throwing and counts it as missing.
    if (!directStreaming && !std::filesystem::exists(image, ec)) {
        return false;
    }
    // A partition restore must fit its length and a whole-disk restore the image's disk size; a
    // size that cannot be read ends up as 0 and is refused below.
    std::uint64_t sizeToFit = 0;
    if (!wholeDisk) {
        sizeToFit = partitionLength;
    } else if (directStreaming) {
        sizeToFit = RemoteSize(remoteDiskSize);
    } else {
        std::wstring widePassword;
        try {
            sizeToFit = GetImageDiskSize(imagePath, PasswordOrNull(password, widePassword));
        } catch (const CCodeException& e) {
            if (e.Code == CCodeException::InvalidPasswordError) {
                message = kPasswordMismatch;
                return false;
            }
            sizeToFit = 0;
        }
    }
    if (sizeToFit == 0) {
        return false;
    }
    if (!wholeDisk && !directStreaming &&
        !AcceptVolumeRange(imagePath, password, partitionOffset, partitionLength, message)) {
        return false;
    }

    std::vector<const DiskVolumeInfo*> volumes;
    // A disk's volumes come after it in the records; the scan keeps entries whose Disk points back
    // at it and stops after VolumeCount of them.
    if (chosen.IsDisk) {
        for (std::size_t i = static_cast<std::size_t>(deviceIndex) + 1;
             i < records.size() && static_cast<std::int32_t>(volumes.size()) < chosen.VolumeCount; ++i) {
            if (!records[i]->IsDisk && records[i]->Disk == &chosen) {
                volumes.push_back(records[i].get());
            }
        }
    } else {
        volumes.push_back(&chosen);
    }
    const std::wstring tooSmall =
        L"The available disk space on the target drive is less than the size of the image to restore.";
    // A disk without volumes must hold the image as well. The volume's own length counts, not its rounded size.
    if (volumes.empty() && chosen.Length < sizeToFit) {
        message = tooSmall;
        return false;
    }
    // A disk also holds the running system through a volume that is not listed (one inside a device-mapper device).
    const bool runningSystem = chosen.HoldsRunningSystem || std::any_of(volumes.begin(), volumes.end(),
                                                                        [](auto* v) { return v->HoldsRunningSystem; });
    if (runningSystem) {
        message = L"Trying to restore to currently running system partition is not possible";
        return false;
    }
    // The first failing check decides the message; the size test compares the chosen record's
    // Length, so for a disk it is the whole disk against the image.
    for (const DiskVolumeInfo* volume : volumes) {
        // The streamed disk is written whole and nothing is dismounted for it: a mounted volume is refused here,
        // before the server is asked for anything.
        if (directStreaming && !volume->MountPath.empty()) {
            message = L"A volume of the selected disk is mounted at " + volume->MountPath +
                      L". Unmount it before restoring to this disk.";
            return false;
        }
        if (!directStreaming && volume->MountPath == backupRoot) {
            message = L"Invalid destination. Backupset location and restore destination cannot be same:" +
                      volume->MountPath + L":" + backupRoot;
            return false;
        }
        if (chosen.Length < sizeToFit) {
            message = tooSmall;
            return false;
        }
    }
    return true;
}
