// The commands of resurgo-cli. Each takes the arguments after its name and returns the exit status: 0 success,
// 1 failure (the message printed on stderr), 2 a command line that does not fit its usage, 3 finished with
// damaged blocks written as zeros (--salvage), 4 the target read back differs from what was written (--verify,
// verify).
#pragma once

#include <string>
#include <vector>

using CliArgs = std::vector<std::string>;

// VhdCommands.cpp
int RunVhdInfo(const CliArgs& args);
int RunVhdCat(const CliArgs& args);

// DiskCommands.cpp
int RunDevices(const CliArgs& args);
int RunRestoreVhd(const CliArgs& args);
int RunMergeVhd(const CliArgs& args);
int RunExportVmdk(const CliArgs& args);
int RunVerify(const CliArgs& args);

// StreamCommands.cpp
int RunStreamList(const CliArgs& args);
int RunStreamRestore(const CliArgs& args);

// SysprepCommands.cpp
int RunInjectDrivers(const CliArgs& args);
int RunHardwareMigration(const CliArgs& args);

// NetworkCommands.cpp
int RunNetList(const CliArgs& args);
int RunNetApply(const CliArgs& args);

// DriveCommands.cpp
int RunDrives(const CliArgs& args);
int RunMapDrive(const CliArgs& args);
int RunUnmapDrive(const CliArgs& args);
