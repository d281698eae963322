// The restore log "BMRestore.LOG": a rolling file that receives every record of the direct-streaming threads
// (the logger "lkserver"). It is configured once per program run, by the first connect to a backup server.
#pragma once

#include <string>

inline constexpr const char* kRestoreLogFileName = "BMRestore.LOG";

// Configures the restore log in `directory` unless it is configured already, then binds the calling thread's
// logger. Answers whether this call configured it.
bool ConfigureRestoreLog(const std::string& directory);
