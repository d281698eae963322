#include "streaming/StreamWaitLimit.h"

#include <cstdlib>
#include <string>

std::chrono::seconds StreamWaitLimit() {
    static const std::chrono::seconds limit = [] {
        constexpr std::chrono::seconds kProductionLimit{300};
        const char* text = std::getenv("RESURGO_TEST_STREAM_WAIT_SECONDS");
        if (text == nullptr) {
            return kProductionLimit;
        }
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        return (end != text && seconds > 0 && seconds <= kProductionLimit.count()) ? std::chrono::seconds(seconds)
                                                                                   : kProductionLimit;
    }();
    return limit;
}
