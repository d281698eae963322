// The console's platform settings: environment variables with their defaults, read here and nowhere else.
// Operator configuration stays in lk.conf.
#pragma once

#include <string>

namespace resurgo::settings {

// RESURGO_DERIVED_KEY_SUFFIX: the nine characters appended to the backup-set folder name before its digest gives
// the password of an image of encryption type "2".
std::string DerivedKeySuffix();
// RESURGO_STREAM_DEFAULT_PASSWORD: the stream decoder's default password.
std::string StreamDefaultPassword();
// RESURGO_SERVICING_TOOL: the offline driver servicing program (default "dism", searched in PATH).
std::string ServicingTool();
// RESURGO_TERMINAL: the terminal program the command prompt opens; empty = choose one (x-terminal-emulator on a
// display, else a shell on a new virtual console).
std::string Terminal();
// RESURGO_ENV_INIT: the command line that initialises the recovery environment at start-up; empty = none.
std::string EnvironmentInitCommand();
// RESURGO_STREAM_PORT: the backup server's port, overriding the one the console otherwise uses (32004, or 34010
// for the cloud); empty = no override.
std::string StreamPortOverride();
// RESURGO_MAP_ROOT: the folder whose sub-folders named by a drive letter are the mapped drives (default "/mnt").
std::string MapRoot();
// RESURGO_TEST_STREAM_WAIT_SECONDS: for tests only; shortens the client's waits for the backup server (for an
// answer, for the next block, and the window for re-establishing a lost connection) to this many seconds. 0 when
// it is not set to a whole number from 1 to 300: production waits.
int TestStreamWaitSeconds();

}  // namespace resurgo::settings
