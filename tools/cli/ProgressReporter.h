// Progress of a long copy on stderr: percent done, throughput in MB/s and the time left, rewritten in place at
// most once a second, and a closing line with the totals.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressReporter {
public:
    ProgressReporter(std::string label, std::uint64_t totalBytes);

    void Update(std::uint64_t doneBytes);
    // Prints the closing line (total, elapsed time, average throughput).
    void Finish(std::uint64_t doneBytes);

private:
    void Print(std::uint64_t doneBytes, bool final);

    std::string label_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastPrint_;
};
