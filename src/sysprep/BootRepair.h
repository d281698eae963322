// The boot configuration repair: runs the batch file shipped on the recovery media under the start directory,
// "cnimg/Vista-win2008-recover-0x5e/vista-win2008.bat", with the command interpreter and waits for it to end.
#pragma once

// True when the batch ran (its exit code is not examined; the context's OperationSucceeded is set). False when
// the batch file does not exist, after telling the operator in a message box owned by `owner`.
bool RunBootRepair(void* owner);
