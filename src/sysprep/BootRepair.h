// The boot configuration repair: runs the batch file shipped on the recovery media under the start directory,
// "cnimg/Vista-win2008-recover-0x5e/vista-win2008.bat", with the command interpreter and waits for it to end.
// The wizard finds the batch on its UI thread and runs it on a worker, so that it stays responsive meanwhile.
#pragma once

#include <string>
#include <vector>

struct BootRepairOutcome {
    bool Succeeded = false;           // the batch started and exited with 0
    std::string Failure;              // otherwise why: it could not be started, was ended by a signal, or its exit code
    std::vector<std::string> Output;  // the lines the batch wrote on its standard output and error
};

// The batch's path when it exists. Else tells the operator in a message box owned by `owner` and returns "".
std::string FindBootRepairBatch(void* owner);

// Runs `batch` with the command interpreter, without input, and waits for its end; its output goes to the log.
// Sets the context's OperationSucceeded from the outcome. Shows nothing: safe on any thread.
BootRepairOutcome RunBootRepair(const std::string& batch);

// What the operator is told of a failed repair: the reason and the last lines of the batch's output.
std::wstring BootRepairFailureText(const BootRepairOutcome& outcome);
