/*
 * Draws the progress of a long operation on stderr. On a terminal it is one line redrawn in place
 * at most once a second or at each change of percent; elsewhere it is a plain line every five
 * seconds. A process-wide DrawnLine, under its mutex, records which stream holds a line drawn in
 * place and its text. PrintLine uses it to clear the line, print a notice and redraw the line, and
 * Finish or the destructor use it to end the line. Speed comes from a deque of samples covering
 * about the last five seconds.
 */
#include "cli/ProgressReporter.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace {

// The speed is measured over this much of the recent past, so that it follows a change of pace within seconds.
constexpr auto kSpeedWindow = std::chrono::seconds(5);
constexpr auto kTerminalRefresh = std::chrono::seconds(1);
constexpr auto kPlainLineInterval = std::chrono::seconds(5);
// A carriage return followed by the ANSI erase-to-end-of-line sequence.
constexpr const char* kClearLine = "\r\033[K";

// The one line drawn in place on stderr, shared by every reporter and by PrintLine.
struct DrawnLine {
    std::mutex Mutex;
    std::FILE* Stream = nullptr;  // where a line is drawn now; null when none is
    std::string Text;
};

DrawnLine& Drawn() {
    // A function-local static, built on first use and shared by all reporters.
    static DrawnLine drawn;
    return drawn;
}

std::string FormatBytes(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    // The value is divided by 1024 up to PiB: 1536 gives "1.5 KiB" and 512 gives "512 B".
    while (bytes >= 1024.0 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string FormatDuration(double seconds) {
    const auto whole = static_cast<unsigned long long>(seconds);
    char text[32];
    // Hours are not wrapped; 3725 seconds gives "01:02:05".
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

int PercentOf(std::uint64_t done, std::uint64_t total) {
    // A zero total counts as complete, and `done` is clamped, so 150 of 100 gives 100.
    return total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
}

}  // namespace

ProgressReporter::ProgressReporter(std::string label, std::uint64_t totalBytes)
    : ProgressReporter(std::move(label), totalBytes, {stderr, ::isatty(STDERR_FILENO) == 1, &Clock::now}) {}

ProgressReporter::ProgressReporter(std::string label, std::uint64_t totalBytes, Output output)
    : label_(std::move(label)),
      total_(totalBytes),
      output_(std::move(output)),
      start_(output_.Now()),
      lastShown_(start_) {
    // This starting sample means Speed always has an oldest sample to measure from.
    samples_.push_back({start_, 0});
}

ProgressReporter::~ProgressReporter() {
    // A copy that ends without Finish (an error) leaves its last figures on a line of their own.
    DrawnLine& drawn = Drawn();
    const std::lock_guard lock(drawn.Mutex);
    // Acts only while this reporter's stream still holds the line drawn in place.
    if (output_.Terminal && drawn.Stream == output_.Stream) {
        std::fputc('\n', output_.Stream);
        std::fflush(output_.Stream);
        drawn.Stream = nullptr;
    }
}

void ProgressReporter::Update(std::uint64_t doneBytes) {
    const Clock::time_point now = output_.Now();
    Remember(now, doneBytes);
    const int percent = PercentOf(doneBytes, total_);
    // On a terminal, a new percent redraws at once, else after one second; a plain stream gets a
    // line only every five seconds.
    const bool due = output_.Terminal ? percent != lastPercent_ || now - lastShown_ >= kTerminalRefresh
                                      : now - lastShown_ >= kPlainLineInterval;
    if (!due) {
        return;
    }
    lastShown_ = now;
    lastPercent_ = percent;
    Show(Line(now, doneBytes));
}

void ProgressReporter::Finish(std::uint64_t doneBytes) {
    const double seconds = std::chrono::duration<double>(output_.Now() - start_).count();
    // An instant finish reports an average of 0 instead of dividing by zero.
    const double average = seconds > 0 ? static_cast<double>(doneBytes) / seconds : 0.0;
    char figures[96];
    std::snprintf(figures, sizeof figures, " in %.1f s, %s/s on average", seconds, FormatBytes(average).c_str());
    const std::string line = label_ + ": " + std::to_string(PercentOf(doneBytes, total_)) + "% " +
                             FormatBytes(static_cast<double>(doneBytes)) + " of " +
                             FormatBytes(static_cast<double>(total_)) + figures;

    DrawnLine& drawn = Drawn();
    const std::lock_guard lock(drawn.Mutex);
    std::fprintf(output_.Stream, "%s%s\n", output_.Terminal ? kClearLine : "", line.c_str());
    std::fflush(output_.Stream);
    // The shared line is released, so a later PrintLine no longer redraws it.
    if (drawn.Stream == output_.Stream) {
        drawn.Stream = nullptr;
    }
}

void ProgressReporter::PrintLine(std::string_view text) {
    DrawnLine& drawn = Drawn();
    const std::lock_guard lock(drawn.Mutex);
    // The drawn line is cleared, the notice ends with a newline, and the saved progress text is
    // drawn again with no newline, so it stays open for the next update.
    if (drawn.Stream == stderr) {
        std::fprintf(stderr, "%s%.*s\n%s", kClearLine, static_cast<int>(text.size()), text.data(), drawn.Text.c_str());
    } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
    std::fflush(stderr);
}

void ProgressReporter::Remember(Clock::time_point now, std::uint64_t doneBytes) {
    // One sample a quarter second is plenty for the window; the oldest one kept is at least a window old.
    if (now - samples_.back().At >= std::chrono::milliseconds(250)) {
        samples_.push_back({now, doneBytes});
    }
    // The front is dropped while the next sample is already a window old. For example, with
    // samples at 0, 2 and 6 s and now = 7, the 0 s sample goes and the 2 s one stays as the
    // oldest.
    while (samples_.size() > 1 && now - samples_[1].At >= kSpeedWindow) {
        samples_.pop_front();
    }
}

double ProgressReporter::Speed(Clock::time_point now, std::uint64_t doneBytes) const {
    const Sample& oldest = samples_.front();
    const double seconds = std::chrono::duration<double>(now - oldest.At).count();
    // No speed while under a millisecond has passed, or if the byte count went backwards.
    if (seconds < 0.001 || doneBytes < oldest.Bytes) {
        return 0.0;
    }
    return static_cast<double>(doneBytes - oldest.Bytes) / seconds;
}

std::string ProgressReporter::Line(Clock::time_point now, std::uint64_t doneBytes) const {
    const double speed = Speed(now, doneBytes);
    // The bytes left are clamped at zero, and the time left is those bytes over the current speed.
    const std::uint64_t left = total_ > doneBytes ? total_ - doneBytes : 0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", PercentOf(doneBytes, total_));
    return label_ + ": " + percent + "  " + FormatBytes(static_cast<double>(doneBytes)) + " of " +
           FormatBytes(static_cast<double>(total_)) + "  " +
           (speed > 0 ? FormatBytes(speed) + "/s  " + FormatDuration(static_cast<double>(left) / speed)
                      : std::string("--/s  --:--:--")) +
           " left";
}

void ProgressReporter::Show(const std::string& line) {
    DrawnLine& drawn = Drawn();
    const std::lock_guard lock(drawn.Mutex);
    if (output_.Terminal) {
        // No newline on a terminal: the line stays open, to be overwritten by the next Show or
        // cleared by PrintLine.
        std::fprintf(output_.Stream, "%s%s", kClearLine, line.c_str());
        drawn.Stream = output_.Stream;
        drawn.Text = line;
    } else {
        std::fprintf(output_.Stream, "%s\n", line.c_str());
    }
    std::fflush(output_.Stream);
}
