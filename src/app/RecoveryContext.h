// The process-wide record through which the wizard's pages hand the operator's choices to one another and to
// the operation runner. It has no behaviour: pages read and write its fields directly on the wizard's thread;
// the runner's worker thread writes the outcome, hence the atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/RecoveryJob.h"

class RemoteDiskRecovery;  // the direct-streaming session

enum OperationKind : std::int32_t {
    OpNone = 0,
    OpVhdRestore = 1,
    OpP2vConversion = 3,
    OpDriverInjection = 4,
    OpHardwareMigration = 5,
    OpBootRepair = 7,
    OpDirectStreaming = 9,
};

struct RecoveryContext {
    std::int32_t Operation = OpNone;
    std::int32_t VirtualEnvironment = 0;  // 1 = VMware, 2 = Hyper-V
    std::int32_t SourceHalType = 5;
    std::int32_t TargetHalType = 5;
    std::int32_t SourceCpuCount = 2;
    std::int32_t TargetCpuCount = 2;
    std::int32_t SourceCpuBrand = 2;
    std::int32_t TargetCpuBrand = 2;  // 0 = "Amd", 1 = "Intel"
    std::wstring TargetWindowsVolume;
    std::wstring Password;  // decrypts an encrypted backup image; never logged
    std::shared_ptr<RecoveryJob> Job;
    std::int32_t ImageEncrypted = 0;
    std::int32_t DirectStreamingChosen = 0;
    // The session is made by the layer that knows it (the wizard's start-up) and lives as long as the context.
    std::shared_ptr<RemoteDiskRecovery> Session;
    std::shared_ptr<RecoveryJob> OsScanJob;
    std::string StartDirectory;
    std::atomic<bool> OperationSucceeded{true};
    std::string BackupSetDirName;
    std::string EncryptionType;
    bool IsCloud = false;
    std::wstring HomeServerName;
    std::int32_t Region = 0;
};

// The one instance; it lives until the process ends.
RecoveryContext& TheRecoveryContext();
