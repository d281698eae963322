// How long the client tries to re-establish a lost streaming connection: a window of 300 seconds, in which the
// server has 120 seconds to start answering a reconnect request and 180 more to acknowledge it. The test suite
// shortens the window with the client's other waits through RESURGO_TEST_STREAM_WAIT_SECONDS (a setting for tests
// only, the window's length in seconds), and the two acknowledgement waits shrink in the same proportion;
// production never sets it.
#pragma once

#include <chrono>

struct ReconnectionTimeLimits {
    std::chrono::milliseconds window;
    std::chrono::milliseconds ackReceiveWait;
    std::chrono::milliseconds ackStateWait;
};

// Read once per program run.
const ReconnectionTimeLimits& ReconnectionLimits();
