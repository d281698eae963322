#include <filesystem>
#include <limits>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/DiskEnumerator.h"
#include "vhdlib/ImageChainHelpers.h"
#include "vhdlib/PathText.h"

namespace {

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
                                                std::wstring& message, bool directStreaming, double remoteDiskSize) {
    return ValidateRestoreTarget(DefaultStorageSystem(), imagePath, deviceIndex, wholeDisk, partitionLength, password,
                                 message, directStreaming, remoteDiskSize);
}

bool CVhdDllInputManager::ValidateRestoreTarget(StorageSystem& storage, const std::wstring& imagePath,
                                                std::int32_t deviceIndex, bool wholeDisk, std::uint64_t partitionLength,
                                                const std::string& password, std::wstring& message,
                                                bool directStreaming, double remoteDiskSize) {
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
    if (!directStreaming && !std::filesystem::exists(image, ec)) {
        return false;
    }
    std::uint64_t sizeToFit = 0;
    if (!wholeDisk) {
        sizeToFit = partitionLength;
    } else if (directStreaming) {
        sizeToFit = RemoteSize(remoteDiskSize);
    } else {
        const std::wstring widePassword = Utf8ToWide(password);
        try {
            sizeToFit = GetImageDiskSize(imagePath, password.empty() ? nullptr : widePassword.c_str());
        } catch (const CCodeException& e) {
            if (e.Code == CCodeException::InvalidPasswordError) {
                message = L"Password given for encrypted image does not match. Please enter correct password.";
                return false;
            }
            sizeToFit = 0;
        }
    }
    if (sizeToFit == 0) {
        return false;
    }

    std::vector<const DiskVolumeInfo*> volumes;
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
    // A disk without volumes must hold the image as well.
    if (volumes.empty() && chosen.Size < sizeToFit) {
        message = tooSmall;
        return false;
    }
    for (const DiskVolumeInfo* volume : volumes) {
        if (!directStreaming && volume->HoldsRunningSystem) {
            message = L"Trying to restore to currently running system partition is not possible";
            return false;
        }
        if (!directStreaming && volume->MountPath == backupRoot) {
            message = L"Invalid destination. Backupset location and restore destination cannot be same:" +
                      volume->MountPath + L":" + backupRoot;
            return false;
        }
        if (chosen.Size < sizeToFit) {
            message = tooSmall;
            return false;
        }
    }
    return true;
}
