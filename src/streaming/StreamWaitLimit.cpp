/*
 * Returns the wait limit, read once on first call: a positive test setting in seconds, else 300
 * seconds.
 */
#include "streaming/StreamWaitLimit.h"

#include "app/Settings.h"

std::chrono::seconds StreamWaitLimit() {
    static const std::chrono::seconds limit = [] {
        const int testSeconds = resurgo::settings::TestStreamWaitSeconds();
        return testSeconds > 0 ? std::chrono::seconds(testSeconds) : std::chrono::seconds(300);
    }();
    return limit;
}
