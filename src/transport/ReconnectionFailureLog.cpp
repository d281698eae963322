/*
 * Writes the first failure of a reconnection in full, then one count line with the latest failure
 * once at least countInterval_ has passed since the last line.
 */
#include "transport/ReconnectionFailureLog.h"

#include "logging/LoggingFacade.h"

void ReconnectionFailureLog::Reset() {
    failedAttempts_ = 0;
}

void ReconnectionFailureLog::Failed(const std::string& text) {
    LOG_SCOPE("SocketReconnectionUtil::ReconnectBackupServer");
    const auto now = std::chrono::steady_clock::now();
    if (++failedAttempts_ == 1) {
        LogError("####From CBO Reconnection Error while creating socket ", text, " will continue attempts ####::");
        lastLine_ = now;
    } else if (now - lastLine_ >= countInterval_) {
        LogError("#### Reconnection attempts still failing :: failed attempts :: ", failedAttempts_,
                 " :: latest failure :: ", text);
        lastLine_ = now;
    }
}
