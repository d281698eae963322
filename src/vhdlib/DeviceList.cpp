/*
 * Turns DiskEnumerator records into the wizard's device records, in enumeration order with a
 * running index. It also looks up a volume's free space by mount path. The style of the latest
 * disk record is carried into the volume records after it. The overloads without a StorageSystem
 * use DefaultStorageSystem.
 */
#include <string>

#include "logging/LoggingFacade.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/DiskEnumerator.h"
#include "vhdlib/DiskStyle.h"
#include "vhdlib/FormatSize.h"
#include "vhdlib/WindowsInstallationProbe.h"

namespace {

constexpr std::int32_t kRecordStateNoVolumes = 2;

// Any style not listed here is logged as BASIC.
const char* StyleLogText(std::int32_t style) {
    switch (style) {
        case DiskStyleGptDynamic:
            return "VhdDllInputManager::DeviceList:: GPT DYNAMIC";
        case DiskStyleGpt:
            return "VhdDllInputManager::DeviceList:: GPT";
        case DiskStyleDynamic:
            return "VhdDllInputManager::DeviceList:: DYNAMIC";
        case DiskStyleRaw:
            return "VhdDllInputManager::DeviceList:: RAW";
        default:
            return "VhdDllInputManager::DeviceList:: BASIC";
    }
}

}  // namespace

bool CVhdDllInputManager::DeviceList(RecoveryJob& job) {
    return DeviceList(job, DefaultStorageSystem());
}

bool CVhdDllInputManager::DeviceList(RecoveryJob& job, StorageSystem& storage) {
    LOG_SCOPE("CVhdDllInputManager::DeviceList");
    const DiskEnumerator enumerator(storage);
    // The style starts as GPT, which a volume record listed before any disk record would take.
    std::int32_t diskStyle = DiskStyleGpt;
    std::int32_t index = 0;
    for (const auto& info : enumerator.Records()) {
        DeviceRecord record;
        record.Index = index++;
        record.DiskNumber = info->DiskNumber;
        record.Label = info->Label;
        record.HasBootPartition = info->HasBootPartition;
        record.HoldsRunningSystem = info->HoldsRunningSystem;
        record.Compressed = info->Compressed;
        // Used, free and size are stored as plain decimal byte counts, while Description uses
        // FormatSize.
        record.UsedText = std::to_wstring(info->Used);
        record.FileSystem = info->FileSystem;
        record.IsDisk = info->IsDisk;
        record.FreeText = std::to_wstring(info->Free);
        record.SizeText = std::to_wstring(info->Size);
        if (info->IsDisk) {
            diskStyle = info->Style;
            record.DisplayName = L"Entire Disk";
            record.Description = FormatSize(info->Size) + DiskStyleSuffix(diskStyle);
            // A disk counts as having no volumes when it lists none or its record state says so.
            record.NoVolumes = info->VolumeCount == 0 || info->RecordState == kRecordStateNoVolumes;
            record.DevicePath = info->DevicePath;
            LogInfo(StyleLogText(diskStyle), info->DiskNumber);
        } else {
            // A volume is shown by its mount path, or by its volume name when it has no mount
            // path.
            record.DisplayName = info->MountPath.empty() ? info->VolumeName : info->MountPath;
            record.Description = FormatSize(info->Used) + L"/" + FormatSize(info->Size) + L", " + info->FileSystem;
            record.HoldsWindowsInstallation = VolumeHoldsWindowsInstallation(storage, *info);
            record.NoVolumes = info->RecordState == kRecordStateNoVolumes;
            record.DevicePath = info->VolumeName;
        }
        // A volume record always follows its disk's record, whose style it takes.
        record.DiskStyle = diskStyle;
        job.Devices->push_back(std::move(record));
    }
    return true;
}

bool FindVolumeFreeSpace(const std::wstring& mountPath, std::uint64_t& freeBytes) {
    return FindVolumeFreeSpace(DefaultStorageSystem(), mountPath, freeBytes);
}

bool FindVolumeFreeSpace(StorageSystem& storage, const std::wstring& mountPath, std::uint64_t& freeBytes) {
    const DiskEnumerator enumerator(storage);
    for (const auto& info : enumerator.Records()) {
        // Disk records are skipped, the path must match exactly, and the first match wins.
        if (!info->IsDisk && info->MountPath == mountPath) {
            freeBytes = info->Free;
            return true;
        }
    }
    // A miss leaves freeBytes at 0, so callers never see a stale value.
    freeBytes = 0;
    return false;
}
