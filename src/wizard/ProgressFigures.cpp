/*
 * Computes the progress page's percentage and throughput text from byte counts. It uses 128-bit
 * arithmetic where a 64-bit product could overflow.
 */
#include "wizard/ProgressFigures.h"

#include <algorithm>
#include <cstdio>

int PercentDone(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    // done × 100 needs up to 71 bits.
    const unsigned __int128 percent = static_cast<unsigned __int128>(done) * 100 / total;
    // A done count above the total would give more than 100 (150 of 100 gives 150), so the result
    // is clamped.
    return static_cast<int>(std::min<unsigned __int128>(percent, 100));
}

std::string TransferRateText(std::uint64_t done, std::uint64_t total, double seconds) {
    if (done == 0 || seconds <= 0) {
        return {};
    }
    constexpr double kMegabyte = 1048576.0;
    const double bytesPerSecond = static_cast<double>(done) / seconds;
    // Remaining bytes are clamped at zero when done exceeds total. For example, 50 MB left at 10
    // MB/s gives 5 seconds, shown as 0:00:05.
    const auto left = static_cast<unsigned long>(static_cast<double>(total - std::min(done, total)) / bytesPerSecond);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB/s, %lu:%02lu:%02lu left", bytesPerSecond / kMegabyte, left / 3600,
                  left / 60 % 60, left % 60);
    return text;
}
