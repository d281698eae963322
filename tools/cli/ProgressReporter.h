// Progress of a long copy on stderr. On a terminal: one line rewritten in place with the percent done, the bytes
// done of the total, the speed over the last few seconds and the time left, redrawn when the whole percent changes
// and at least once a second. Elsewhere (a pipe, a log file): the same figures as a plain line every 5 seconds.
// Both end with a closing line: the bytes done, the time taken and the average speed.
//
// Other lines meant for stderr while a copy runs go through PrintLine, so they never land inside the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

class ProgressReporter {
public:
    using Clock = std::chrono::steady_clock;
    struct Output {
        std::FILE* Stream;
        bool Terminal;
        std::function<Clock::time_point()> Now;
    };

    // Reports on stderr, in place when stderr is a terminal.
    ProgressReporter(std::string label, std::uint64_t totalBytes);
    ProgressReporter(std::string label, std::uint64_t totalBytes, Output output);
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    void Update(std::uint64_t doneBytes);
    // Replaces the progress line with the closing line.
    void Finish(std::uint64_t doneBytes);

    // Writes `text` and a line end to stderr, above the progress line of a running copy when there is one.
    static void PrintLine(std::string_view text);

private:
    struct Sample {
        Clock::time_point At;
        std::uint64_t Bytes;
    };

    void Remember(Clock::time_point now, std::uint64_t doneBytes);
    // Bytes a second over the remembered samples; 0 while unknown.
    double Speed(Clock::time_point now, std::uint64_t doneBytes) const;
    std::string Line(Clock::time_point now, std::uint64_t doneBytes) const;
    // Draws `line` in place on a terminal, as a line of its own elsewhere.
    void Show(const std::string& line);

    std::string label_;
    std::uint64_t total_;
    Output output_;
    Clock::time_point start_;
    Clock::time_point lastShown_;
    int lastPercent_ = -1;
    std::deque<Sample> samples_;
};
