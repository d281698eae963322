// Driver injection: adds the drivers of a folder to every Windows installation on the target disk with the
// offline servicing tool (the program of RESURGO_SERVICING_TOOL), run once per Windows volume to list the image's
// drivers, once to add the folder's drivers recursively and once more to list them; the drivers that are new
// afterwards are shown to the operator as a summary table. Each volume is reached through WindowsVolumeMount and
// released before the next. Progress lines go to ProgressTrace, each add command with its output to
// InjectionTrace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/RecoveryJob.h"
#include "sysprep/DriverListing.h"

// True when "Windows" or, failing that, "Program Files" is a directory directly under `path`.
bool VolumeHoldsWindows(const std::string& path);

// Lists the drivers of the offline image at `imagePath` ("/Get-Drivers"). False, with `drivers` empty, when the
// tool could not be started or did not end with exit code 0.
bool ListDrivers(const std::string& imagePath, std::vector<DriverRecord>& drivers);

// Adds the drivers of `driverFolder` and its sub-folders to the image ("/Add-Driver", "/Recurse"). False when the
// tool could not be started, was ended by a signal or ended with an exit code other than 0.
bool AddDrivers(const std::string& imagePath, const std::string& driverFolder);

// Injects the drivers of `driverFolder` into every Windows volume of disk `disk` (a disk number of the device
// list, which is read afresh), showing the summaries and failures in message boxes owned by `owner`. False when
// there is no disk number (-1) or a volume failed: it could not be reached read-write, a listing or the add
// failed, or it could not be released; the volumes after it are then left alone. Runs on any thread.
bool InjectDriversIntoDisk(std::int32_t disk, const std::wstring& driverFolder, void* owner);

// The injection the recovery context asks for: the job's TargetDiskNumber and the session's DriverFolder.
bool InjectDriversIntoTargetDisk(void* owner);
