// The operations the progress page runs, as the runner's work: the VHD restore onto a disk or a volume and the
// P2V conversion to a merged VHD or a flat VMDK, through the disk-image library, and the direct-streaming restore
// from the backup server, through the session of the recovery context, and the offline registry change for a
// new processor platform on the chosen Windows volume. They mirror the progress into the job
// (DoneUnits and TotalUnits in bytes, State) with a few atomic stores per block, and turn every way an operation
// ends into one outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/RecoveryJob.h"
#include "wizard/OperationRunner.h"

class RemoteDiskRecovery;

// What an operation needs, copied from the recovery context on the UI thread before it starts.
struct OperationRequest {
    std::int32_t Operation = 0;  // an OperationKind
    std::shared_ptr<RecoveryJob> Job;
    std::wstring Password;      // the image password; wiped when the operation has run
    std::wstring DriverFolder;  // drivers to inject into the restored disk; empty: none
    void* Owner = nullptr;      // the window that owns the boxes the operation shows itself (driver injection)
    // The direct-streaming session, connected and with its disk chosen by the direct-streaming page.
    std::shared_ptr<RemoteDiskRecovery> Session;
    // The Windows volume (a folder or a device path) and the processor brand of the dissimilar-hardware page.
    std::wstring TargetWindowsVolume;
    std::int32_t TargetCpuBrand = 0;
};

// Runs the request's operation on the calling thread (the runner's). An image operation succeeds only when the
// library completed it: an exception, an error recorded in the job, a stop, or state 7 is a failure. The message
// is the library's exception text, else the job's ErrorText. The direct-streaming restore succeeds when the
// session wrote the whole disk; it needs the session's channel open, and a stop ends the session's threads.
// After a restore with a driver folder, and for the driver injection alone, the drivers are injected into the
// job's target disk: the injection's outcome is then the operation's, its boxes its own.
OperationOutcome RunRecoveryOperation(OperationRequest& request, const std::atomic<bool>& cancelRequested);
