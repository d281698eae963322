// How long the client waits for the backup server: for a response to a request and for the next data block.
// 300 seconds. The test suite shortens it through RESURGO_TEST_STREAM_WAIT_SECONDS, a setting for tests only,
// so that a silent server ends a test in seconds; production never sets it.
#pragma once

#include <chrono>

std::chrono::seconds StreamWaitLimit();
