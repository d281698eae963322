// The figures the progress page shows for a running copy: the whole percentage done, and the throughput with the
// time left. Byte counts reach the size of the largest disks, so nothing here multiplies them in 64 bits.
#pragma once

#include <cstdint>
#include <string>

// The whole percentage of `done` out of `total`, rounded down: 0 when `total` is 0, never above 100.
int PercentDone(std::uint64_t done, std::uint64_t total);

// "12.5 MB/s, 0:01:05 left": the average throughput of `done` bytes over `seconds` and the time the rest of `total`
// takes at that pace. Empty while nothing has been measured (no bytes or no time yet).
std::string TransferRateText(std::uint64_t done, std::uint64_t total, double seconds);
