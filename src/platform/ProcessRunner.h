// The one way the console starts another program. A program is an argument vector handed to posix_spawn,
// never a command line for a shell (callers that must run a command line the system defines pass the
// interpreter and "-c" themselves). Built like this:
//     ProcessResult r = ProcessRunner({"ip", "-o", "link"}).CaptureOutput().Timeout(10s).Run();
// Every descriptor of the console except standard input, output and error is closed in the child.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int StartError = 0;     // errno of a failed start (program missing, not executable, ...); 0 when started
    bool TimedOut = false;  // the wait ended at the time limit with the program still running
    int ExitCode = -1;      // the exit status of a program that ended normally, else -1
    int Signal = 0;         // the signal that ended it, else 0
    std::string Output;     // its standard output, when captured

    bool Started() const { return StartError == 0; }
    bool Succeeded() const { return Started() && !TimedOut && ExitCode == 0; }
};

class ProcessRunner {
public:
    // argv[0] is the program (searched in PATH when it holds no '/') and the name the program sees.
    explicit ProcessRunner(std::vector<std::string> argv);

    // Execute this file instead of argv[0], which stays the name the program sees.
    ProcessRunner& Program(std::string path);

    // Collect the program's standard output through a pipe (else it shares the console's).
    ProcessRunner& CaptureOutput(bool capture = true);
    // Send the program's standard error into the captured output as well.
    ProcessRunner& MergeErrorOutput(bool merge = true);
    // Send the program's standard output and error to /dev/null (a program that leaves a daemon behind must not
    // hand it the console's own streams, which would then stay open).
    ProcessRunner& DiscardOutput(bool discard = true);
    // Give the program /dev/null as standard input.
    ProcessRunner& NullInput(bool null = true);
    // Give the program `text` as standard input, then its end (how a tool that reads a secret on its input gets
    // it). The text must fit into a pipe's buffer (64 KiB); a longer one fails the start with E2BIG.
    ProcessRunner& Input(std::string text);
    // Wait at most this long; without it Run waits until the program ends.
    ProcessRunner& Timeout(std::chrono::milliseconds limit);
    // Stop (SIGKILL) a program that outlives its time limit; by default it goes on alone and is reaped later.
    ProcessRunner& KillOnTimeout(bool kill = true);
    // Add or replace a variable in the program's environment (how secrets reach a tool: never in argv).
    ProcessRunner& Environment(std::string name, std::string value);
    // Start it in a new session, so that it is not tied to the console's terminal.
    ProcessRunner& NewSession(bool newSession = true);

    // Starts the program and waits for it (and for the end of its output when captured), within the time limit.
    ProcessResult Run() const;
    // Starts the program and returns at once; it is reaped in the background. Returns 0 or the start's errno.
    int StartDetached() const;

    // The argument vector joined with spaces, for messages and logs.
    std::string CommandText() const;
    const std::vector<std::string>& Arguments() const { return argv_; }

private:
    std::vector<std::string> argv_;
    std::string program_;
    bool capture_ = false;
    bool mergeErrors_ = false;
    bool discardOutput_ = false;
    bool nullInput_ = false;
    std::optional<std::string> input_;
    bool killOnTimeout_ = false;
    bool newSession_ = false;
    std::optional<std::chrono::milliseconds> timeout_;
    std::vector<std::pair<std::string, std::string>> environment_;
};
