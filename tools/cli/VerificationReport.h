// What resurgo-cli says after reading a target back (--verify, verify): "verified" and exit status 0, or every
// block that differs with its byte offsets and exit status 4.
#pragma once

#include <string>
#include <vector>

#include "vhdlib/TargetComparison.h"

constexpr int kVerificationFailedStatus = 4;

int ReportVerification(const std::string& target, const std::vector<BlockMismatch>& mismatches);

// Test builds only (RESURGO_TEST_HOOKS): when RESURGO_TEST_CHANGE_TARGET_AT holds a byte offset, inverts that byte
// of `target` after the restore and before the read-back, as a second writer would, so that tests can see a
// verification fail. Does nothing in other builds.
void ChangeTargetBeforeVerification(const std::string& target);
