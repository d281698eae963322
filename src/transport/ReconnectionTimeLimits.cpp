#include "transport/ReconnectionTimeLimits.h"

#include <cstdlib>
#include <string>

#include "app/Settings.h"

namespace {

constexpr std::chrono::seconds kProductionWindow{300};
constexpr std::chrono::seconds kProductionAckReceiveWait{120};
constexpr std::chrono::seconds kProductionAckStateWait{180};

// The production wait scaled by window / production window.
std::chrono::milliseconds Scaled(std::chrono::seconds productionWait, std::chrono::milliseconds window) {
    return std::chrono::milliseconds(window.count() * productionWait.count() / kProductionWindow.count());
}

ReconnectionTimeLimits ReadLimits() {
    std::chrono::milliseconds window = kProductionWindow;
    const std::string text = resurgo::settings::TestReconnectWindowSeconds();
    char* end = nullptr;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && *end == '\0' && seconds > 0 && seconds <= kProductionWindow.count()) {
        window = std::chrono::seconds(seconds);
    }
    return {window, Scaled(kProductionAckReceiveWait, window), Scaled(kProductionAckStateWait, window)};
}

}  // namespace

const ReconnectionTimeLimits& ReconnectionLimits() {
    static const ReconnectionTimeLimits limits = ReadLimits();
    return limits;
}
