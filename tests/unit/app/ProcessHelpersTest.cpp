/*
 * Runs real programs through the process helpers. RunAndCapture collects output with its arguments
 * passed as they are, and RunShellCommand returns the shell's exit code. RunProgramAndWait starts
 * a probe program that writes its argv to the file named by RESURGO_PROBE_OUT, or shows a message
 * box when the program cannot start.
 */
#include "app/ProcessHelpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/ScriptedMessageBoxes.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// $(id), backticks and ; come back literally, so no shell sees the arguments, and non-ASCII text
// survives the round trip.
TEST(RunAndCapture, ArgumentsReachTheProgramUnchanged) {
    std::wstring output;
    ASSERT_TRUE(RunAndCapture({L"printf", L"%s|", L"h\u00e9llo w\u00f6rld", L"$(id) `id` ;id"}, output));
    EXPECT_EQ(output, L"h\u00e9llo w\u00f6rld|$(id) `id` ;id|");
}

// A failed start leaves output untouched; an empty argument list also fails.
TEST(RunAndCapture, ProgramThatCannotStart) {
    std::wstring output = L"unchanged";
    EXPECT_FALSE(RunAndCapture({L"/nonexistent/tool"}, output));
    EXPECT_EQ(output, L"unchanged");
    EXPECT_FALSE(RunAndCapture({}, output));
}

TEST(RunShellCommand, ReturnsTheInterpretersExitCode) {
    TempDir folder("resurgo utilities");
    const fs::path marker = folder.Path() / "ran";
    EXPECT_EQ(RunShellCommand("exit 3"), 3);
    EXPECT_EQ(RunShellCommand("echo done > '" + marker.string() + "'"), 0);
    EXPECT_EQ(Lines(marker), std::vector<std::string>{"done"});
    // The shell kills itself with SIGKILL, so there is no exit code and -1 comes back.
    EXPECT_EQ(RunShellCommand("kill -9 $$"), -1);
}

// argv[0] arrives as the file name alone, not the full probe path, and arguments with spaces stay
// one argument each.
TEST(RunProgramAndWait, CommandLineIsTheProgramsNameAndItsArguments) {
    TempDir folder("resurgo utilities");
    const fs::path out = folder.Path() / "args";
    setenv("RESURGO_PROBE_OUT", out.c_str(), 1);
    const std::wstring probe = fs::path(RESURGO_BINARY_DIR "/bin/resurgo_args_probe").wstring();
    EXPECT_EQ(RunProgramAndWait(probe, {}), 0);
    EXPECT_EQ(Lines(out), std::vector<std::string>{"resurgo_args_probe"});
    EXPECT_EQ(RunProgramAndWait(probe, {L" leading space", L"two words"}), 0);
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"resurgo_args_probe", " leading space", "two words"}));
    unsetenv("RESURGO_PROBE_OUT");
}

// A start failure returns the errno value, here ENOENT, and shows one box with its system text,
// the default caption and no owner.
TEST(RunProgramAndWait, FailedStartShowsTheSystemMessage) {
    ScopedMessageBoxes boxes;
    EXPECT_EQ(RunProgramAndWait(L"/nonexistent/netsh", {L"interface"}), ENOENT);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, L"Error:No such file or directory");
    EXPECT_EQ(boxes.Shown()[0].Caption, L"TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(boxes.Shown()[0].Owner, nullptr);
}

}  // namespace
