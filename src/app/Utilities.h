// The console's process and file helpers, used by the wizard pages and the system-preparation operations.
// Programs are started with an argument vector, never through a shell, except where the job is to run a command
// line the system itself defines (the boot repair batch, the command prompt): RunShellCommand.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MountTable.h"

// The command interpreter's argument vector for a command line: $COMSPEC (else /bin/sh), "-c", the command.
std::vector<std::string> CommandInterpreterArgv(const std::string& command);

// Runs `command` with the command interpreter ($COMSPEC, else /bin/sh, with "-c") and waits for it to end.
// Returns the interpreter's exit code; -1 when it could not be started or ended by a signal.
int RunShellCommand(const std::string& command);

// Starts `program` with argv = {last component of `program`, arguments...} and waits for it at most 10 s;
// its exit code is not examined (a program still running then goes on alone). Returns 0 when the program was
// started, else the system error number, after showing it with ShowLastErrorMessage.
int RunProgramAndWait(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Runs argv[0] (searched in PATH when it has no '/') with the rest as its arguments, collects its standard
// output as UTF-8 into `output` and waits for it to end. True when the program ran and its output was collected.
bool RunAndCapture(const std::vector<std::wstring>& argv, std::wstring& output);

// Shows "Error:" followed by the system's text for `error` (default: the calling thread's errno) in a message
// box without owner, captioned MessageCaption. The label (the failed call) is not shown.
void ShowLastErrorMessage(const std::wstring& label, int error = errno);

// The mount point that drive `letter` names: RESURGO_MAP_ROOT/<letter>.
std::string DriveLetterMountPoint(wchar_t letter);

// The highest letter from 'Z' down to 'C' whose mount point is not in use; 0 when every one is.
wchar_t FindFreeDriveLetter();

// Local names ("Z:") of the network drives connected now: network mounts (cifs, smb3, nfs, fuse) on a drive
// letter's mount point.
std::vector<std::wstring> MappedNetworkDrives();
std::vector<std::wstring> MappedNetworkDrives(const MountTable& mounts);

// True when the drive of `path` is a connected network drive. The drive is the letter of a "Z:"-style path, or
// the mount that holds a path of this system.
bool IsMappedNetworkDrive(const std::wstring& path);
bool IsMappedNetworkDrive(const std::wstring& path, const MountTable& mounts);

// The full path of the first file in `folder` whose name contains ".sbc" (case-sensitive), or empty. Retries a
// folder that cannot be opened ten times, a second apart.
std::wstring FindBackupConfigFile(const std::wstring& folder);

// The MD5 digest of the bytes of `text`: 32 lower-case hexadecimal digits.
std::wstring Md5Hex(const std::string& text);

// A byte count in binary units: "%u.%03u%s" with TB, GB, MB, KB or B ("1.500GB" for one and a half GiB).
std::wstring FormatByteSize(std::uint64_t bytes);
