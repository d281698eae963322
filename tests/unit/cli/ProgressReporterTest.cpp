#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/ProgressReporter.h"
#include "support/TextLines.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;

// A reporter on a temporary file, with a clock the test moves.
class ReporterOnFile {
public:
    ReporterOnFile(bool terminal, std::uint64_t total)
        : file_(std::tmpfile(), &std::fclose),
          reporter_("copy", total, {file_.get(), terminal, [this] { return now_; }}) {}

    // Moves the clock by `seconds` and reports `done` bytes.
    void At(double seconds, std::uint64_t done) {
        now_ += std::chrono::duration_cast<ProgressReporter::Clock::duration>(std::chrono::duration<double>(seconds));
        reporter_.Update(done);
    }
    ProgressReporter& Reporter() { return reporter_; }

    std::string Text() {
        std::fflush(file_.get());
        std::rewind(file_.get());
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0;) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    ProgressReporter::Clock::time_point now_{};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    ProgressReporter reporter_;
};

// Away from a terminal: one plain line every 5 seconds whatever the pace of the updates, then the closing line.
TEST(ProgressReporterTest, PlainLinesEveryFiveSecondsAwayFromATerminal) {
    ReporterOnFile progress(false, 100 * kMiB);
    for (int second = 1; second <= 12; ++second) {
        progress.At(0.5, second * 4 * kMiB);
        progress.At(0.5, second * 4 * kMiB);
    }
    progress.Reporter().Finish(100 * kMiB);
    const std::string text = progress.Text();
    EXPECT_EQ(text.find_first_of("\r\033"), std::string::npos) << text;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "copy:  20%  20.0 MiB of 100.0 MiB  4.0 MiB/s  00:00:20 left");
    EXPECT_EQ(lines[1], "copy:  40%  40.0 MiB of 100.0 MiB  4.0 MiB/s  00:00:15 left");
    EXPECT_EQ(lines[2], "copy: 100% 100.0 MiB of 100.0 MiB in 12.0 s, 8.3 MiB/s on average");
}

// On a terminal the line is rewritten in place; its speed follows the last few seconds, not the whole run.
TEST(ProgressReporterTest, TerminalLineShowsTheRecentSpeedAndTheTimeLeft) {
    ReporterOnFile progress(true, 1000 * kMiB);
    std::uint64_t done = 0;
    for (int step = 0; step < 40; ++step) {  // 10 s at 40 MiB/s
        progress.At(0.25, done += 10 * kMiB);
    }
    for (int step = 0; step < 40; ++step) {  // then 10 s at 4 MiB/s
        progress.At(0.25, done += kMiB);
    }
    const std::string text = progress.Text();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "an unfinished terminal line has no line end";
    const std::string last = text.substr(text.rfind("\r\033[K") + 4);
    EXPECT_EQ(last, "copy:  44%  440.0 MiB of 1000.0 MiB  4.0 MiB/s  00:02:20 left");

    progress.Reporter().Finish(done);
    EXPECT_EQ(progress.Text().substr(text.size()),
              "\r\033[Kcopy: 44% 440.0 MiB of 1000.0 MiB in 20.0 s, 22.0 MiB/s on average\n");
}

// Other stderr lines appear above the line drawn in place, which is drawn again below them.
TEST(ProgressReporterTest, PrintedLinesGoAboveTheTerminalLine) {
    testing::internal::CaptureStderr();
    {
        ProgressReporter::Clock::time_point now{};
        ProgressReporter reporter("copy", 10 * kMiB, {stderr, true, [&] { return now; }});
        now += std::chrono::seconds(1);
        reporter.Update(5 * kMiB);
        ProgressReporter::PrintLine("Socket Reconnected");
    }
    ProgressReporter::PrintLine("after the copy");
    const std::string line = "copy:  50%  5.0 MiB of 10.0 MiB  5.0 MiB/s  00:00:01 left";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\r\033[K" + line + "\r\033[KSocket Reconnected\n" + line + "\nafter the copy\n");
}

}  // namespace
