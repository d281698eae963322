/*
 * Injects the drivers of a folder into each Windows volume of a disk by running the configured
 * servicing tool. InjectDriversIntoTargetDisk takes the disk number and driver folder from the
 * recovery context and hands them to InjectDriversIntoDisk. That function reads the device list
 * afresh, opens each volume of the disk through WindowsVolumeMount and runs InjectIntoVolume on
 * its root, which lists the image's drivers, adds the folder's drivers, lists them again and turns
 * the difference into the summary. Each mount is closed before its message box is shown, and the
 * first failing volume ends the loop.
 */
#include "sysprep/DriverInjection.h"

#include <cstring>
#include <iostream>
#include <optional>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "app/Settings.h"
#include "app/TraceFiles.h"
#include "logging/LoggingFacade.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessRunner.h"
#include "platform/Utf8.h"
#include "streaming/RemoteDiskRecovery.h"
#include "sysprep/WindowsVolumeMount.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/WindowsInstallationProbe.h"

namespace {

// The first line of every failure box; ShowFailure appends the reason after a blank line.
const wchar_t* const kInjectFailed = L"Drivers inject Failed.";
const wchar_t* const kNothingInstalled = L"No Drivers were installed during driver injection";
const wchar_t* const kNoWindows = L"No Windows installation was found on the target disk.";

// Flushed after each line so the trace file is current while a long tool run is still going.
void TraceLine(std::ofstream& trace, const std::string& line) {
    trace << line << '\n';
    trace.flush();
}

ProcessRunner ServicingTool(std::vector<std::string> arguments) {
    // The tool path from the settings becomes the first argument, so callers pass only the tool's
    // own options.
    arguments.insert(arguments.begin(), resurgo::settings::ServicingTool());
    return ProcessRunner(std::move(arguments));
}

// Checked in order: a start failure with the strerror text of StartError, then a signal, then the
// exit code; a run killed by signal 9 gives "ended by signal 9".
std::string HowItEnded(const ProcessResult& result) {
    if (!result.Started()) {
        return std::string("not started: ") + std::strerror(result.StartError);
    }
    if (result.Signal != 0) {
        return "ended by signal " + std::to_string(result.Signal);
    }
    return "exit code " + std::to_string(result.ExitCode);
}

// An empty reason gives only the fixed line, as when AddDrivers fails and leaves `failure` unset.
void ShowFailure(void* owner, const std::string& reason) {
    std::wstring text = kInjectFailed;
    if (!reason.empty()) {
        text += L"\n\n" + Utf8ToWide(reason);
    }
    MessageBox(owner, text, MessageCaption(), MessageIcon::Error, MessageButtons::Ok);
}

// The volumes of disk `disk` in the order of a fresh device list.
std::vector<DeviceRecord> VolumesOfDisk(std::int32_t disk, std::size_t& recordCount) {
    // recordCount counts every record, disks and other disks' volumes included: a list of disk 1,
    // its two volumes and disk 2 gives 4, with two volumes returned for disk 1.
    RecoveryJob listing;
    CVhdDllInputManager::DeviceList(listing);
    recordCount = listing.Devices->size();
    std::vector<DeviceRecord> volumes;
    for (const DeviceRecord& record : *listing.Devices) {
        if (record.DiskNumber == disk && !record.IsDisk) {
            volumes.push_back(record);
        }
    }
    return volumes;
}

// NoWindows lets the caller skip a volume quietly, Injected counts as Windows found, and Failed
// stops the whole run.
enum class VolumeResult { NoWindows, Injected, Failed };

// Lists, adds and lists again on the Windows image at `root`; shows the summary once the volume is released.
VolumeResult InjectIntoVolume(const std::string& root, const std::string& driverFolder, std::string& failure,
                              std::wstring& summary) {
    // The trailing slash is kept in the "/Image:" argument and in the failure messages.
    const std::string image = root + "/";
    if (!VolumeHoldsWindows(image)) {
        return VolumeResult::NoWindows;
    }
    TraceLine(ProgressTrace(), "It Contains OS");
    std::vector<DriverRecord> before;
    if (!ListDrivers(image, before)) {
        // An empty list before would make the whole driver store look new: nothing is added.
        failure = "the drivers of " + image + " could not be listed";
        return VolumeResult::Failed;
    }
    TraceLine(ProgressTrace(), "Driver Count Before Injection :" + std::to_string(before.size()));
    // AddDrivers sets no reason, so its failure box shows only the fixed line; the details are in
    // InjectionTrace and the log.
    if (!AddDrivers(image, driverFolder)) {
        return VolumeResult::Failed;
    }
    std::vector<DriverRecord> after;
    if (!ListDrivers(image, after)) {
        failure = "the drivers of " + image + " could not be listed after the injection";
        return VolumeResult::Failed;
    }
    TraceLine(ProgressTrace(), "Driver driverAfter :" + std::to_string(after.size()));
    // New drivers are matched by published name: a listing of oem1 to oem3 before and oem1 to oem5
    // after gives oem4 and oem5.
    const std::vector<DriverRecord> added = NewDrivers(before, after);
    TraceLine(ProgressTrace(), "Driver driverAfter :" + std::to_string(after.size()));
    // A run that added nothing still returns Injected, so the volume counts as holding Windows.
    summary = added.empty() ? kNothingInstalled : DriverInjectionSummary(added);
    return VolumeResult::Injected;
}

}  // namespace

bool VolumeHoldsWindows(const std::string& path) {
    // The same rule as the device listing's, so that every volume the operator was shown as holding Windows is
    // served here, whatever the case of its folder names.
    return FolderHoldsWindowsInstallation(path);
}

bool ListDrivers(const std::string& imagePath, std::vector<DriverRecord>& drivers) {
    LOG_SCOPE("ListDrivers");
    // Cleared first so that every false return leaves the list empty.
    drivers.clear();
    ProcessRunner runner = ServicingTool({"/Image:" + imagePath, "/Get-Drivers"});
    const ProcessResult result = runner.CaptureOutput().NullInput().Run();
    if (!result.Started()) {
        std::wcerr << L"Failed to execute command: " << Utf8ToWide(runner.CommandText()) << L"\n";
        LogError("Failed to execute command: ", runner.CommandText(), ": ", HowItEnded(result));
        return false;
    }
    // The listing's output goes to InjectionTrace only when the run fails.
    if (!result.Succeeded()) {
        LogError("The driver listing failed (", HowItEnded(result), "): ", runner.CommandText());
        InjectionTrace() << "Command :" << runner.CommandText() << '\n'
                         << result.Output << "\nResult :" << HowItEnded(result) << '\n';
        InjectionTrace().flush();
        return false;
    }
    // Decoded to wide text because ParseDriverListing matches wide labels.
    drivers = ParseDriverListing(Utf8ToWide(result.Output));
    return true;
}

bool AddDrivers(const std::string& imagePath, const std::string& driverFolder) {
    LOG_SCOPE("AddDrivers");
    ProcessRunner runner = ServicingTool({"/Image:" + imagePath, "/Add-Driver", "/Driver:" + driverFolder, "/Recurse"});
    // The command is traced before the run and the output after it, with a newline added when the
    // output lacks one, so each entry ends with its Result line.
    InjectionTrace() << "Command :" << runner.CommandText() << '\n';
    const ProcessResult result = runner.CaptureOutput().MergeErrorOutput().NullInput().Run();
    InjectionTrace() << result.Output << (result.Output.empty() || result.Output.back() == '\n' ? "" : "\n")
                     << "Result :" << HowItEnded(result) << '\n';
    InjectionTrace().flush();
    // The start error is also printed raw to stderr; the return value comes from the Succeeded
    // check below.
    if (!result.Started()) {
        std::wcerr << L"CreateProcess failed with error: " << result.StartError << L"\n";
    }
    if (!result.Succeeded()) {
        LogError("Adding the drivers failed (", HowItEnded(result), "): ", runner.CommandText());
        return false;
    }
    return true;
}

bool InjectDriversIntoDisk(std::int32_t disk, const std::wstring& driverFolder, void* owner) {
    LOG_SCOPE("InjectDriversIntoDisk");
    std::size_t recordCount = 0;
    const std::vector<DeviceRecord> volumes = VolumesOfDisk(disk, recordCount);
    TraceLine(ProgressTrace(), "Disk Number :" + std::to_string(disk));
    TraceLine(ProgressTrace(), "Total Volumes:" + std::to_string(recordCount));
    // -1 is what InjectDriversIntoTargetDisk passes when the context has no job.
    if (disk == -1) {
        ProgressTrace() << "Failed to get diskNumber: " << disk;
        ProgressTrace().flush();
        return false;
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        TraceLine(ProgressTrace(), "Disk Number :" + std::to_string(disk));
    }
    // Converted once, for every tool run of every volume.
    const std::string folder = WideToUtf8(driverFolder);
    bool foundWindows = false;
    for (const DeviceRecord& record : volumes) {
        const std::string volume = WideToUtf8(record.DevicePath);
        TraceLine(ProgressTrace(), "Gonna Inject Driver For Volume :" + volume + ":Driver:" + folder);
        std::string failure;
        // An empty result comes with the reason in `failure`.
        std::optional<WindowsVolumeMount> mount = WindowsVolumeMount::Open(volume, failure);
        if (!mount) {
            // Only NTFS can hold Windows; any other volume that cannot be reached is not one to inject into.
            if (record.FileSystem != L"NTFS") {
                LogInfo("Skipped the volume ", volume, ": ", failure);
                continue;
            }
            LogError("The volume ", volume, " cannot be reached: ", failure);
            ShowFailure(owner, failure);
            return false;
        }
        std::wstring summary;
        const VolumeResult result = InjectIntoVolume(mount->Root(), folder, failure, summary);
        std::string closeFailure;
        // Closed before the result is checked, so the volume is released even after a failed
        // injection and before any box is shown.
        const bool closed = mount->Close(closeFailure);
        // When both the injection and the close fail, only the injection's reason is shown.
        if (result == VolumeResult::Failed || !closed) {
            ShowFailure(owner, result == VolumeResult::Failed ? failure : closeFailure);
            return false;
        }
        // A NoWindows volume falls through with no box.
        if (result == VolumeResult::Injected) {
            foundWindows = true;
            MessageBox(owner, summary, MessageCaption(), MessageIcon::None, MessageButtons::Ok);
        }
    }
    // One information box only when no volume held Windows; this still returns true.
    if (!foundWindows) {
        MessageBox(owner, kNoWindows, MessageCaption(), MessageIcon::Information, MessageButtons::Ok);
    }
    return true;
}

bool InjectDriversIntoTargetDisk(void* owner) {
    const RecoveryContext& context = TheRecoveryContext();
    // A missing job gives -1 and a missing session an empty folder.
    const std::int32_t disk = context.Job ? context.Job->TargetDiskNumber : -1;
    const std::wstring folder = context.Session ? context.Session->DriverFolder : std::wstring();
    return InjectDriversIntoDisk(disk, folder, owner);
}
