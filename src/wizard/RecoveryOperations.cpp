#include "wizard/RecoveryOperations.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "app/RecoveryContext.h"
#include "app/SecretText.h"
#include "logging/ConsoleOutput.h"
#include "platform/Utf8.h"
#include "streaming/RemoteDiskRecovery.h"
#include "sysprep/DriverInjection.h"
#include "sysprep/OfflineRegistry.h"
#include "transport/LarkspurThread.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CImageAdapter.h"
#include "vhdlib/CRestoreImage.h"
#include "wizard/ProgressFigures.h"

namespace {

const wchar_t* const kWriteFailed = L"Error While Writing Data to Disk";

// How often the direct-streaming run looks whether the session has finished: the end of the stream is noticed
// within this, long before the page's next poll.
constexpr std::chrono::milliseconds kFinishedCheckInterval{10};
// How long a stopped stream waits for the transport's threads to end before the program goes on to exit.
constexpr std::chrono::seconds kTransportEndLimit{10};

// An operation's progress, mirrored into the job for the page's timer: the library's callbacks, once per block,
// and the streamed run's look at the session's counters report through it on the runner's thread. Atomic stores
// and, when the whole percentage changes, one console line.
class ProgressMirror {
public:
    ProgressMirror(RecoveryJob& job, JobState running, const std::atomic<bool>& cancelRequested)
        : job_(job), running_(running), cancelRequested_(cancelRequested) {}

    // False asks the library to stop.
    bool Report(std::uint64_t doneBytes, std::uint64_t totalBytes) {
        job_.TotalUnits.store(totalBytes, std::memory_order_relaxed);
        job_.DoneUnits.store(doneBytes, std::memory_order_relaxed);
        std::int32_t initialising = JobInitialising;
        job_.State.compare_exchange_strong(initialising, running_);
        if (const int percent = PercentDone(doneBytes, totalBytes); percent != lastPrintedPercent_) {
            lastPrintedPercent_ = percent;
            resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Progress, "\r%d percent complete...     ",
                                           percent);
        }
        return !cancelRequested_.load();
    }

    CRestoreImage::ProgressCallback ByteCallback() {
        return [this](void*, std::int32_t&, std::uint64_t& done, std::uint64_t& total) { return Report(done, total); };
    }
    // The merge reports blocks before each one is copied, with the copy unit in bytes.
    CImageAdapter::ProgressCallback BlockCallback() {
        return [this](void*, std::int32_t& unit, std::uint64_t& index, std::uint64_t& count) {
            const auto unitBytes = static_cast<std::uint64_t>(unit);
            return Report(index * unitBytes, count * unitBytes);
        };
    }

private:
    RecoveryJob& job_;
    const JobState running_;
    const std::atomic<bool>& cancelRequested_;
    int lastPrintedPercent_ = -1;
};

// Injects the request's drivers into the job's target disk; the injection tells the operator itself.
OperationOutcome InjectDrivers(const OperationRequest& request) {
    const std::int32_t disk = request.Job ? request.Job->TargetDiskNumber : -1;
    return {InjectDriversIntoDisk(disk, request.DriverFolder, request.Owner), {}};
}

void MarkCompleted(RecoveryJob* job, int) {
    if (job != nullptr) {
        job->State = JobCompleted;
    }
}

// Gives a library request its progress mirror, its job and the completion callback.
template <typename Request, typename Callback>
void Attach(Request& request, RecoveryJob& job, Callback progress) {
    request.OnProgress = std::move(progress);
    request.Job = &job;
    request.OnComplete = MarkCompleted;
}

// Runs the library operation of the request: true when the library completed it.
bool RunLibraryOperation(const OperationRequest& request, const std::atomic<bool>& cancelRequested) {
    RecoveryJob& job = *request.Job;
    const wchar_t* password = request.Password.c_str();
    if (request.Operation == OpP2vConversion && job.VirtualDiskFormat == 1) {
        ProgressMirror mirror(job, JobConversionRunning, cancelRequested);
        CImageAdapter adapter;
        Attach(adapter, job, mirror.BlockCallback());
        return adapter.MergeToVHD(job.SourcePath, job.TargetPath, password);
    }
    ProgressMirror mirror(job, JobRestoreRunning, cancelRequested);
    CRestoreImage restore;
    restore.SourcePath = job.SourcePath;
    restore.TargetPath = job.TargetPath;
    Attach(restore, job, mirror.ByteCallback());
    if (request.Operation == OpP2vConversion) {
        return restore.RestoreDynamicVhdToFixedFile(job.SourcePath, job.TargetPath, password);
    }
    return job.WholeDisk ? restore.RestoreDynamicVhdDiskToPhysicalDisk(password)
                         : restore.RestoreDynamicVhdFromOffset(password, job.PartitionOffset, job.PartitionLength);
}

OperationOutcome RunImageOperation(const OperationRequest& request, const std::atomic<bool>& cancelRequested) {
    RecoveryJob& job = *request.Job;
    OperationOutcome outcome;
    bool completed = false;
    try {
        completed = RunLibraryOperation(request, cancelRequested);
    } catch (const CCodeException& e) {
        outcome.Message = Utf8ToWide(e.Message);
    } catch (const std::exception& e) {
        outcome.Message = Utf8ToWide(e.what());
    }
    if (!completed) {
        // The library also reports a stopped operation as ended: it did not complete.
        job.State = JobEndedIncomplete;
    }
    if (job.ErrorRaised && outcome.Message.empty()) {
        outcome.Message = Utf8ToWide(job.ErrorText);
    }
    outcome.Succeeded = completed && job.State != JobEndedIncomplete && !job.ErrorRaised;
    if (outcome.Succeeded && request.Operation == OpVhdRestore && !request.DriverFolder.empty()) {
        return InjectDrivers(request);
    }
    return outcome;
}

std::wstring ConnectionFailedText() {
    return TheRecoveryContext().IsCloud
               ? L"Unable to connect to the Agent. Please ensure that the Agent is accessible from this machine."
               : L"Unable to connect to the backup server. Please ensure that the backup server is accessible from "
                 L"this machine.";
}

// The transport's threads end shortly after the session closed its channel; the program must not exit under them.
void WaitForTransportThreads() {
    const auto deadline = std::chrono::steady_clock::now() + kTransportEndLimit;
    while (RunningThreadCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kFinishedCheckInterval);
    }
}

// Streams the session's chosen disk onto the job's target on the session's restore thread, mirroring its byte
// counters into the job until it has finished. The job's state stays 0: the page shows the initial status text.
OperationOutcome RunStreamedRestore(RemoteDiskRecovery& session, const OperationRequest& request,
                                    const std::atomic<bool>& cancelRequested) {
    RecoveryJob& job = *request.Job;
    // A channel closed by an earlier restore, or never opened, sends nothing: the operator connects again.
    if (session.Channel() == nullptr) {
        return {false, ConnectionFailedText(), MessageIcon::Error};
    }
    session.TargetDiskPath = WideToUtf8(job.TargetPath);
    ProgressMirror mirror(job, JobInitialising, cancelRequested);
    const auto mirrorCounters = [&] {
        // The total is the disk's used size, published once the server has described the disk; 0 until then.
        const double total = session.PublishedTotalBytes.load();
        const std::int64_t written = session.BytesWritten.load();
        return mirror.Report(written > 0 ? static_cast<std::uint64_t>(written) : 0,
                             total > 0 ? static_cast<std::uint64_t>(total) : 0);
    };
    session.StartRestoreThread();
    bool stopAsked = false;
    while (!session.Finished.load(std::memory_order_acquire)) {
        if (!mirrorCounters() && !stopAsked) {
            session.RequestStop();
            stopAsked = true;
        }
        std::this_thread::sleep_for(kFinishedCheckInterval);
    }
    mirrorCounters();
    if (stopAsked) {
        WaitForTransportThreads();
    }
    if (!session.WriteSucceeded.load()) {
        std::wstring text = kWriteFailed;
        if (!session.FailureText.empty()) {
            text += L"\n\n" + Utf8ToWide(session.FailureText);
        }
        return {false, text, MessageIcon::Error};
    }
    if (!session.DriverFolder.empty()) {
        return InjectDrivers(request);
    }
    return {true, {}};
}

OperationOutcome RunDirectStreaming(const OperationRequest& request, const std::atomic<bool>& cancelRequested) {
    if (!request.Session) {
        return {false, ConnectionFailedText(), MessageIcon::Error};
    }
    try {
        return RunStreamedRestore(*request.Session, request, cancelRequested);
    } catch (const CCodeException& e) {
        return {false, Utf8ToWide(e.Message)};
    } catch (const std::exception& e) {
        return {false, Utf8ToWide(e.what())};
    }
}

OperationOutcome RunHardwareMigration(const OperationRequest& request) {
    const HardwareMigrationOutcome migration =
        ApplyHardwareMigrationChanges(WideToUtf8(request.TargetWindowsVolume), request.TargetCpuBrand);
    return {migration.Succeeded, migration.Message, MessageIcon::Error};
}

}  // namespace

OperationOutcome RunRecoveryOperation(OperationRequest& request, const std::atomic<bool>& cancelRequested) {
    OperationOutcome outcome;
    switch (request.Operation) {
        case OpVhdRestore:
        case OpP2vConversion:
            outcome = RunImageOperation(request, cancelRequested);
            break;
        case OpDriverInjection:
            outcome = InjectDrivers(request);
            break;
        case OpHardwareMigration:
            outcome = RunHardwareMigration(request);
            break;
        case OpDirectStreaming:
            outcome = RunDirectStreaming(request, cancelRequested);
            break;
        default:
            break;
    }
    WipeSecret(request.Password);
    return outcome;
}
