/*
 * Builds the reconnection limits once. The window comes from the test setting when it is positive
 * and is otherwise the 300-second production window. Both acknowledgement waits are scaled by the
 * same ratio.
 */
#include "transport/ReconnectionTimeLimits.h"

#include "app/Settings.h"

namespace {

constexpr std::chrono::seconds kProductionWindow{300};
constexpr std::chrono::seconds kProductionAckReceiveWait{120};
constexpr std::chrono::seconds kProductionAckStateWait{180};

// The production wait scaled by window / production window.
std::chrono::milliseconds Scaled(std::chrono::seconds productionWait, std::chrono::milliseconds window) {
    // Multiplying before dividing keeps precision: a 30-second test window (30000 ms) gives
    // 30000*120/300 = 12000 ms for the receive wait and 18000 ms for the state wait.
    return std::chrono::milliseconds(window.count() * productionWait.count() / kProductionWindow.count());
}

ReconnectionTimeLimits ReadLimits() {
    const int testSeconds = resurgo::settings::TestStreamWaitSeconds();
    const std::chrono::milliseconds window =
        testSeconds > 0 ? std::chrono::milliseconds(std::chrono::seconds(testSeconds)) : kProductionWindow;
    return {window, Scaled(kProductionAckReceiveWait, window), Scaled(kProductionAckStateWait, window)};
}

}  // namespace

const ReconnectionTimeLimits& ReconnectionLimits() {
    static const ReconnectionTimeLimits limits = ReadLimits();
    return limits;
}
