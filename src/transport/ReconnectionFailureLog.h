// Logs the failed attempts of one reconnection without letting a long outage roll the restore's history out of
// its log: the first failure is written in full, the following ones only counted, with one line giving the count
// (and the latest failure) every ten seconds.
#pragma once

#include <chrono>
#include <string>

class ReconnectionFailureLog {
public:
    static constexpr std::chrono::seconds kCountInterval{10};

    explicit ReconnectionFailureLog(std::chrono::milliseconds countInterval = kCountInterval)
        : countInterval_(countInterval) {}

    // Starts a new reconnection: nothing failed yet.
    void Reset();
    // One attempt failed for the reason `text`.
    void Failed(const std::string& text);
    int FailedAttempts() const { return failedAttempts_; }

private:
    std::chrono::milliseconds countInterval_;
    int failedAttempts_ = 0;
    std::chrono::steady_clock::time_point lastLine_;
};
