#include "cli/ProgressReporter.h"

#include <cstdio>

ProgressReporter::ProgressReporter(std::string label, std::uint64_t totalBytes)
    : label_(std::move(label)), total_(totalBytes), start_(std::chrono::steady_clock::now()), lastPrint_(start_) {}

void ProgressReporter::Update(std::uint64_t doneBytes) {
    if (std::chrono::steady_clock::now() - lastPrint_ >= std::chrono::seconds(1)) {
        Print(doneBytes, false);
    }
}

void ProgressReporter::Finish(std::uint64_t doneBytes) {
    Print(doneBytes, true);
}

void ProgressReporter::Print(std::uint64_t doneBytes, bool final) {
    const auto now = std::chrono::steady_clock::now();
    lastPrint_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mbPerSecond = seconds > 0 ? static_cast<double>(doneBytes) / 1048576.0 / seconds : 0.0;
    const double percent = total_ > 0 ? 100.0 * static_cast<double>(doneBytes) / static_cast<double>(total_) : 100.0;
    if (final) {
        std::fprintf(stderr, "\r%s: %llu bytes in %.1f s, %.1f MB/s\n", label_.c_str(),
                     static_cast<unsigned long long>(doneBytes), seconds, mbPerSecond);
        return;
    }
    const double left = mbPerSecond > 0 ? static_cast<double>(total_ - doneBytes) / 1048576.0 / mbPerSecond : 0.0;
    const auto leftSeconds = static_cast<unsigned long>(left);
    std::fprintf(stderr, "\r%s: %5.1f%%  %7.1f MB/s  %02lu:%02lu:%02lu left", label_.c_str(), percent, mbPerSecond,
                 leftSeconds / 3600, leftSeconds / 60 % 60, leftSeconds % 60);
    std::fflush(stderr);
}
