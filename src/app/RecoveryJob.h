// The parameter and status record of one restore, conversion or listing. The page that starts a flow creates
// it and makes it the context's current job; the disk-image library writes progress and state into it on the
// runner's worker thread while the progress timer reads them, so those members are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceRecord.h"

enum JobState : std::int32_t {
    JobInitialising = 0,
    JobBackupRunning = 3,
    JobRestoreRunning = 4,
    JobSnapshotRunning = 5,
    JobConversionRunning = 6,
    JobEndedIncomplete = 7,
    JobCompleted = 8,
};

struct RecoveryJob {
    std::wstring SourcePath;  // the image to read; empty for direct streaming
    std::wstring TargetPath;  // the target device path, or the virtual disk file to create
    std::vector<std::wstring> SourcePathList;
    std::vector<std::wstring> TargetPathList;
    bool WholeDisk = true;
    std::uint64_t PartitionOffset = 0;
    std::uint64_t PartitionLength = 0;
    std::int32_t TargetDiskNumber = 0;
    std::int32_t VirtualDiskFormat = 0;  // 1 = VHD, 2 = VMDK

    std::atomic<std::uint64_t> TotalUnits{0};
    std::atomic<std::uint64_t> DoneUnits{0};
    std::atomic<std::int32_t> State{JobInitialising};
    std::atomic<std::int32_t> ItemIndex{0};
    std::atomic<std::int32_t> ItemCount{0};
    std::string ErrorText;  // written before ErrorRaised is set
    std::atomic<bool> ErrorRaised{false};

    std::shared_ptr<std::vector<DeviceRecord>> Devices = std::make_shared<std::vector<DeviceRecord>>();
};
