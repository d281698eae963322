// Running other programs for the wizard pages and the system-preparation operations. Programs are started with an
// argument vector, never through a shell, except where the job is to run a command line the system itself
// defines (the boot repair batch, the command prompt): RunShellCommand.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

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
