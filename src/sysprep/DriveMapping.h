// Network drives of the console: a drive letter's folder under RESURGO_MAP_ROOT with a network share mounted on
// it (DriveLetters.h). Connecting checks every value before anything runs, mounts the share through the back-end
// the kernel allows (DriveMappingBackend.h) and counts the drive as mapped only once its root can be listed
// within a bounded wait; otherwise the mount is undone. Disconnecting unmounts, never forced: a drive in use stays
// mapped. Blocking (a connection can take seconds): call it off the UI thread.
#pragma once

#include <string>
#include <vector>

#include "platform/MountTable.h"
#include "platform/ProcessRunner.h"

struct DriveMappingRequest {
    std::wstring LocalName;  // "Z:" (or "Z")
    std::wstring Remote;     // \\server\share[\path] or //server/share[/path]
    bool UseOtherCredentials = false;
    std::wstring User;  // [domain\]user, with UseOtherCredentials
    std::wstring Password;
};

// Empty when every value of `request` can be used; else "Error: <field> ..." naming the first that cannot. Runs
// nothing.
std::wstring CheckDriveMappingRequest(const DriveMappingRequest& request);

// Connects the drive. Empty when it is mapped; else the operator's message: "Error: <field> ..." for a value that
// is not valid (nothing has run then), or "Error:" followed by why the connection failed (nothing left mounted).
std::wstring ConnectNetworkDrive(const DriveMappingRequest& request);

// Disconnects the drive `localName` ("Z:"). Empty when it is gone; else "Error:" followed by why it stays (not a
// network drive, or busy).
std::wstring DisconnectNetworkDrive(const std::wstring& localName);

// The program that unmounts `mount`: fusermount -u for a FUSE client's mount, umount for a kernel one; never
// forced or lazy.
std::vector<std::string> UnmountArguments(const MountEntry& mount);

// Why a tool that the mapping ran failed: the last line it wrote, else how it ended.
std::string ToolFailure(const ProcessResult& result, const std::string& tool);
