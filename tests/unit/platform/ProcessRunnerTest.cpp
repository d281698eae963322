/*
 * Tests ProcessRunner, a builder whose chained setters choose the program, environment, input,
 * output handling and time limit before Run starts the child and waits for it. Run returns a
 * ProcessResult holding captured output, exit code, terminating signal, start error and a timeout
 * flag; start failures come as errno values in StartError, not as exceptions. StartDetached starts
 * a child without waiting and returns only an error number, zero on success.
 */
#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;

// Captured output holds standard output only unless MergeErrorOutput is added, and exit code 7
// makes Succeeded false although the program started.
TEST(ProcessRunner, CapturesOutputAndExitCode) {
    const ProcessResult result = ProcessRunner({"sh", "-c", "echo out; echo err >&2; exit 7"}).CaptureOutput().Run();
    EXPECT_TRUE(result.Started());
    EXPECT_EQ(result.Output, "out\n");
    EXPECT_EQ(result.ExitCode, 7);
    EXPECT_FALSE(result.Succeeded());

    const ProcessResult merged =
        ProcessRunner({"sh", "-c", "echo out; echo err >&2"}).CaptureOutput().MergeErrorOutput().Run();
    EXPECT_EQ(merged.Output, "out\nerr\n");
    EXPECT_TRUE(merged.Succeeded());
}

// A megabyte is more than a pipe buffer holds, so the child would block if the output were only
// read after it exited.
TEST(ProcessRunner, LargeOutputIsReadWhileTheProgramRuns) {
    const ProcessResult result = ProcessRunner({"head", "-c", "1000000", "/dev/zero"}).CaptureOutput().Run();
    EXPECT_EQ(result.Output.size(), 1000000u);
    EXPECT_EQ(result.ExitCode, 0);
}

// A missing path or a name not found on the search path gives ENOENT, a file that cannot run
// EACCES, and an empty argument list EINVAL; a child ended by a signal has ExitCode -1 and the
// signal number in Signal.
TEST(ProcessRunner, StartFailuresAndSignals) {
    EXPECT_EQ(ProcessRunner({"/nonexistent/program"}).Run().StartError, ENOENT);
    EXPECT_EQ(ProcessRunner({"no-such-program-in-path"}).CaptureOutput().Run().StartError, ENOENT);
    EXPECT_EQ(ProcessRunner({"/dev/null"}).Run().StartError, EACCES);
    EXPECT_EQ(ProcessRunner({}).Run().StartError, EINVAL);

    const ProcessResult killed = ProcessRunner({"sh", "-c", "kill -TERM $$"}).Run();
    EXPECT_EQ(killed.Signal, SIGTERM);
    EXPECT_EQ(killed.ExitCode, -1);
}

// The first argument stays the name the program sees as $0, while Program sets the file that runs.
TEST(ProcessRunner, ProgramOverridesTheFileButNotTheName) {
    const ProcessResult result =
        ProcessRunner({"custom-name", "-c", "echo $0"}).Program("/bin/sh").CaptureOutput().Run();
    EXPECT_EQ(result.Output, "custom-name\n");
}

TEST(ProcessRunner, TimeLimitLeavesOrStopsTheProgram) {
    const ProcessResult stopped = ProcessRunner({"sleep", "60"}).Timeout(100ms).KillOnTimeout().Run();
    EXPECT_TRUE(stopped.Started());
    EXPECT_TRUE(stopped.TimedOut);
    EXPECT_FALSE(stopped.Succeeded());

    // A captured program that keeps its output open is not waited for beyond the limit either.
    const ProcessResult reading =
        ProcessRunner({"sh", "-c", "echo early; exec sleep 60"}).CaptureOutput().Timeout(200ms).KillOnTimeout().Run();
    EXPECT_TRUE(reading.TimedOut);
    EXPECT_EQ(reading.Output, "early\n");

    const ProcessResult quick = ProcessRunner({"true"}).Timeout(60s).Run();
    EXPECT_FALSE(quick.TimedOut);
    EXPECT_EQ(quick.ExitCode, 0);
}

// Variables from Environment are added to or override the inherited ones, a value with a blank
// passes intact, and NullInput lets cat see end of input at once.
TEST(ProcessRunner, EnvironmentAndInput) {
    setenv("RESURGO_TEST_INHERITED", "kept", 1);
    setenv("RESURGO_TEST_REPLACED", "old", 1);
    const ProcessResult result =
        ProcessRunner({"sh", "-c", "echo $RESURGO_TEST_INHERITED $RESURGO_TEST_REPLACED $PASSWD; cat"})
            .Environment("RESURGO_TEST_REPLACED", "new")
            .Environment("PASSWD", "s3cret word")
            .NullInput()
            .CaptureOutput()
            .Run();
    EXPECT_EQ(result.Output, "kept new s3cret word\n");
    unsetenv("RESURGO_TEST_INHERITED");
    unsetenv("RESURGO_TEST_REPLACED");
}

TEST(ProcessRunner, TextGivenAsInput) {
    const ProcessResult read = ProcessRunner({"cat"}).Input("line one\nline two").CaptureOutput().Run();
    EXPECT_EQ(read.Output, "line one\nline two");
    // A program that never reads its input still ends normally.
    EXPECT_TRUE(ProcessRunner({"true"}).Input("ignored\n").Run().Succeeded());
    // One MiB of input text is refused with E2BIG in StartError.
    const ProcessResult tooLong = ProcessRunner({"cat"}).Input(std::string(1 << 20, 'x')).Run();
    EXPECT_EQ(tooLong.StartError, E2BIG);
}

// Output stays empty although CaptureOutput comes after DiscardOutput, and Succeeded within the
// 20-second limit shows the run did not wait for the 30-second background sleep.
TEST(ProcessRunner, DiscardedOutputIsNotHeldByWhatTheProgramLeavesBehind) {
    const ProcessResult result =
        ProcessRunner({"sh", "-c", "echo lost; sleep 30 & exit 0"}).DiscardOutput().CaptureOutput().Timeout(20s).Run();
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.Output, "");
}

// Opened without close-on-exec, so only the runner itself can keep this descriptor out of the
// child's listing.
TEST(ProcessRunner, ChildGetsOnlyTheStandardDescriptors) {
    const int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(inheritable, 3);
    const ProcessResult result =
        ProcessRunner({"sh", "-c", "ls /proc/self/fd/ | sort -n | tr '\\n' ' '"}).CaptureOutput().Run();
    ::close(inheritable);
    // 0, 1, 2, and the descriptor ls opens to read the folder.
    EXPECT_EQ(result.Output, "0 1 2 3 ");
}

TEST(ProcessRunner, DetachedStartReturnsAtOnce) {
    char pattern[] = "/tmp/resurgo-detached-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string gate = folder + "/gate";
    const std::string done = folder + "/done";
    // The program waits for a file that is only made after StartDetached has returned.
    EXPECT_EQ(ProcessRunner({"sh", "-c", "while [ ! -e '" + gate + "' ]; do sleep 0.05; done; touch '" + done + "'"})
                  .NullInput()
                  .NewSession()
                  .StartDetached(),
              0);
    EXPECT_EQ(::close(::open(gate.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    for (int i = 0; i < 600 && ::access(done.c_str(), F_OK) != 0; ++i) {  // bounded only against a hang
        usleep(50000);
    }
    EXPECT_EQ(::access(done.c_str(), F_OK), 0);
    // A detached start that fails returns the errno value directly.
    EXPECT_EQ(ProcessRunner({"/nonexistent/tool"}).StartDetached(), ENOENT);
    EXPECT_EQ(ProcessRunner({"rm", "-rf", folder}).Run().ExitCode, 0);
}

// CommandText joins the arguments with single blanks and leaves backslashes as they are.
TEST(ProcessRunner, CommandText) {
    EXPECT_EQ(ProcessRunner({"dism", "/Image:X:\\", "/Add-Driver"}).CommandText(), "dism /Image:X:\\ /Add-Driver");
}

}  // namespace
