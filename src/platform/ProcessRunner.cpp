/*
 * Starts external programs through posix_spawnp, configured by a builder of options. Run may
 * create an output pipe and a pre-filled input pipe, then spawns the child with file actions that
 * wire these to the standard streams and close every other descriptor. It closes the parent's
 * copies of the child-side ends, reads the output to its end, and only then waits for the child,
 * all against one deadline. A child still running at the deadline may be killed, and a detached
 * thread reaps it, as it does every child of StartDetached. Descriptor and the two wrappers
 * release pipes, attributes and actions on every return path.
 */
#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/Descriptor.h"

// The process environment, passed to the child unchanged unless Environment() added variables.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The spawn settings every child gets: default signal dispositions and an empty signal mask (the console's
// threads may block signals), optionally a session of its own.
class SpawnAttributes {
public:
    // The steps run in order. The empty set becomes the child's mask, then the same variable is
    // refilled so every signal returns to its default action. Each setting takes effect only with
    // its flag set below.
    explicit SpawnAttributes(bool newSession) {
        posix_spawnattr_init(&attr_);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attr_, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attr_, &signals);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession) {
            flags |= POSIX_SPAWN_SETSID;
        }
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// Owns the file-action list for one spawn, whose actions the child performs in the order they were
// added.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Reaps a child that the caller no longer waits for, so that it does not stay a zombie.
void ReapInBackground(pid_t pid) {
    // The thread is detached and never joined. It ends when waitpid returns, either with the child
    // reaped or with an error other than EINTR.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

enum class WaitOutcome { Ended, TimedOut, Lost };

// Waits for the child until `deadline` (none: without limit); `status` is set once it has ended. Lost: the
// child cannot be waited for (reaped elsewhere).
WaitOutcome WaitForChild(pid_t pid, const std::optional<Clock::time_point>& deadline, int& status) {
    // With no deadline, a blocking waitpid is enough, and it is retried only when interrupted.
    if (!deadline) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return WaitOutcome::Lost;
            }
        }
        return WaitOutcome::Ended;
    }
    // The pidfd becomes readable when the child exits, so poll can sleep until then. When it is
    // -1, the loop falls back to short sleeps below.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    Descriptor guard(pidFd);
    for (;;) {
        // WNOHANG runs before the time check, so a child that has already ended is reported as
        // Ended even when the deadline has passed. A return of 0 means it is still running.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return WaitOutcome::Ended;
        }
        if (ended < 0 && errno != EINTR) {
            return WaitOutcome::Lost;
        }
        // Rounding up keeps a remainder under 1 ms as time left rather than ending the wait early.
        // For example, 0.3 ms left becomes 1.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
            return WaitOutcome::TimedOut;
        }
        if (pidFd >= 0) {
            // The timeout is capped at 60000 ms to fit poll's int argument. The result is ignored
            // because the waitpid at the top of the loop decides, and the remaining time is
            // recomputed after each wake.
            pollfd wait = {pidFd, POLLIN, 0};
            ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        } else {
            // Kernels without pidfd: look again shortly.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

// Reads `fd` to its end into `output`, or until `deadline`. False when the deadline ended the reading.
bool ReadToEnd(int fd, const std::optional<Clock::time_point>& deadline, std::string& output) {
    // Returns true both at end of file and on a read or poll error. In those cases Run goes on to
    // wait for the child instead of treating it as timed out.
    char buffer[4096];
    for (;;) {
        // A value of -1 makes poll wait without limit when there is no deadline.
        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            waitMs = static_cast<int>(std::min<long long>(left.count(), 60000));
        }
        pollfd readable = {fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        // Zero is a poll timeout, which the deadline check at the top then settles. A negative
        // value here can only be EINTR. Both cases loop.
        if (ready <= 0) {
            continue;
        }
        // End of file arrives only after every holder of the write end closes it. That includes
        // descendants that inherited the child's stdout, which therefore keep this loop reading.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return true;
        }
        output.append(buffer, static_cast<std::size_t>(count));
    }
}

// error is posix_spawnp's result, or EINVAL from the argument check. pid is meaningful only when
// error is 0.
struct Spawned {
    int error = 0;
    pid_t pid = -1;
};

// A pipe that already holds `text` and its end: the reading end is the child's standard input. The text is
// written before the child starts, so a child that ends without reading it cannot raise SIGPIPE here.
int FilledInputPipe(const std::string& text, Descriptor& readEnd) {
    // O_CLOEXEC keeps both ends out of programs exec'd meanwhile. O_NONBLOCK makes a write beyond
    // the pipe's capacity fail with EAGAIN instead of blocking forever, because nothing reads
    // until the child starts.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return errno;
    }
    readEnd.Reset(fds[0]);
    Descriptor writeEnd(fds[1]);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(writeEnd.Get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // EAGAIN means the pipe is full and is reported as E2BIG. readEnd already holds the
            // read end, so the caller's Descriptor closes it.
            return errno == EAGAIN ? E2BIG : errno;
        }
        written += static_cast<std::size_t>(count);
    }
    // The child reads with an ordinary blocking descriptor.
    ::fcntl(readEnd.Get(), F_SETFL, 0);
    // writeEnd closes as this returns, so after the text the child reads end of file.
    return 0;
}

// Starts the child; with `outputPipe` its standard output (and error, when merged) goes to that pipe's writing end;
// with `inputReadFd` its standard input comes from that descriptor.
Spawned Spawn(const std::vector<std::string>& argv, const std::string& program,
              const std::vector<std::pair<std::string, std::string>>& environment, bool nullInput, bool newSession,
              int outputWriteFd, bool mergeErrors, int inputReadFd = -1, bool discardOutput = false) {
    // An empty argv has no program name to search for or to pass.
    if (argv.empty()) {
        return {EINVAL, -1};
    }
    // The pointers refer to strings in argv that outlive the spawn call. Exec does not modify
    // them, so the const_cast only satisfies the signature.
    std::vector<char*> args;
    for (const std::string& argument : argv) {
        args.push_back(const_cast<char*>(argument.c_str()));
    }
    args.push_back(nullptr);

    std::vector<std::string> variables;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    // Example: with PATH=/bin and HOME=/root inherited and Environment("HOME", "/tmp") added, the
    // child gets PATH=/bin and then HOME=/tmp. Every inherited variable whose name matches an
    // added name is dropped, and the added pairs follow in call order.
    if (!environment.empty()) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view variable(*entry);
            // For an entry without '=', find returns npos, so the whole entry is taken as the
            // name.
            const std::string_view name = variable.substr(0, variable.find('='));
            bool replaced = false;
            for (const auto& added : environment) {
                replaced = replaced || added.first == name;
            }
            if (!replaced) {
                variables.emplace_back(variable);
            }
        }
        for (const auto& [name, value] : environment) {
            variables.push_back(name + "=" + value);
        }
        for (std::string& variable : variables) {
            // envp points into the strings in variables, so variables must not change after this
            // loop or those pointers would dangle.
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    FileActions actions;
    // inputReadFd takes precedence over nullInput. The dup2 copy on descriptor 0 does not carry
    // close-on-exec, so standard input survives exec while the O_CLOEXEC original is closed.
    if (inputReadFd >= 0) {
        posix_spawn_file_actions_adddup2(actions.Get(), inputReadFd, STDIN_FILENO);
    } else if (nullInput) {
        posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // discardOutput takes precedence over a pipe. Stdout is opened on /dev/null and then copied
    // onto stderr, so both streams go there.
    if (discardOutput) {
        posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
    } else if (outputWriteFd >= 0) {
        posix_spawn_file_actions_adddup2(actions.Get(), outputWriteFd, STDOUT_FILENO);
        // Without merging, stderr stays the console's own.
        if (mergeErrors) {
            posix_spawn_file_actions_adddup2(actions.Get(), outputWriteFd, STDERR_FILENO);
        }
    }
    // Nothing of the console's beyond the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);

    SpawnAttributes attributes(newSession);
    Spawned spawned;
    // When program is set, it is the file executed, while args[0] still carries argv's first
    // entry. posix_spawnp searches PATH only when that file contains no '/'.
    const std::string& file = program.empty() ? argv.front() : program;
    // posix_spawnp returns an error number instead of setting errno, and fills pid only on
    // success.
    spawned.error =
        ::posix_spawnp(&spawned.pid, file.c_str(), actions.Get(), attributes.Get(), args.data(), childEnvironment);
    return spawned;
}

}  // namespace

ProcessRunner::ProcessRunner(std::vector<std::string> argv) : argv_(std::move(argv)) {}

ProcessRunner& ProcessRunner::Program(std::string path) {
    program_ = std::move(path);
    return *this;
}

ProcessRunner& ProcessRunner::CaptureOutput(bool capture) {
    capture_ = capture;
    return *this;
}

ProcessRunner& ProcessRunner::MergeErrorOutput(bool merge) {
    mergeErrors_ = merge;
    return *this;
}

ProcessRunner& ProcessRunner::DiscardOutput(bool discard) {
    discardOutput_ = discard;
    return *this;
}

ProcessRunner& ProcessRunner::NullInput(bool null) {
    nullInput_ = null;
    return *this;
}

ProcessRunner& ProcessRunner::Input(std::string text) {
    input_ = std::move(text);
    return *this;
}

ProcessRunner& ProcessRunner::Timeout(std::chrono::milliseconds limit) {
    timeout_ = limit;
    return *this;
}

ProcessRunner& ProcessRunner::KillOnTimeout(bool kill) {
    killOnTimeout_ = kill;
    return *this;
}

ProcessRunner& ProcessRunner::Environment(std::string name, std::string value) {
    environment_.emplace_back(std::move(name), std::move(value));
    return *this;
}

ProcessRunner& ProcessRunner::NewSession(bool newSession) {
    newSession_ = newSession;
    return *this;
}

// Arguments are joined without quoting, so in the text an argument that contains spaces looks the
// same as several arguments.
std::string ProcessRunner::CommandText() const {
    std::string text;
    for (const std::string& argument : argv_) {
        if (!text.empty()) {
            text += ' ';
        }
        text += argument;
    }
    return text;
}

ProcessResult ProcessRunner::Run() const {
    ProcessResult result;
    std::optional<Clock::time_point> deadline;
    // One deadline, fixed here, covers both reading the output and waiting for the exit.
    if (timeout_) {
        deadline = Clock::now() + *timeout_;
    }

    Descriptor readEnd;
    Descriptor writeEnd;
    // O_CLOEXEC means only the dup2 in the file actions hands the write end to the child.
    if (capture_) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            result.StartError = errno;
            return result;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
    }
    Descriptor inputEnd;
    if (input_) {
        result.StartError = FilledInputPipe(*input_, inputEnd);
        if (result.StartError != 0) {
            return result;
        }
    }
    // writeEnd.Get() and inputEnd.Get() are -1 when unused, and Spawn treats -1 as absent.
    const Spawned spawned = Spawn(argv_, program_, environment_, nullInput_, newSession_, writeEnd.Get(), mergeErrors_,
                                  inputEnd.Get(), discardOutput_);
    // The parent's write end must close now, or ReadToEnd would never see end of file while this
    // process still holds a writer. The input read end is needed only by the child.
    writeEnd.Close();
    inputEnd.Close();
    if (spawned.error != 0) {
        result.StartError = spawned.error;
        return result;
    }

    // This starts as TimedOut. If ReadToEnd hits the deadline, the child is never waited for and
    // falls through to the timeout path.
    WaitOutcome outcome = WaitOutcome::TimedOut;
    int status = 0;
    // Output is drained before waiting. Otherwise a child writing more than the pipe holds would
    // block on the full pipe while this thread blocks in waitpid.
    if (!capture_ || ReadToEnd(readEnd.Get(), deadline, result.Output)) {
        readEnd.Close();
        outcome = WaitForChild(spawned.pid, deadline, status);
    }
    if (outcome == WaitOutcome::Ended) {
        // ExitCode stays -1 for a child ended by a signal, and Signal stays 0 for a normal exit.
        if (WIFEXITED(status)) {
            result.ExitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.Signal = WTERMSIG(status);
        }
        return result;
    }
    // Lost keeps the defaults, ExitCode -1 and TimedOut false, so Started() is true but
    // Succeeded() is false.
    if (outcome == WaitOutcome::Lost) {
        return result;
    }
    // The child may still be running. When output was being captured, readEnd closes on return, so
    // a child that keeps writing gets SIGPIPE with its default action. Killed or not, the detached
    // reaper keeps it from staying a zombie.
    result.TimedOut = true;
    if (killOnTimeout_) {
        ::kill(spawned.pid, SIGKILL);
    }
    ReapInBackground(spawned.pid);
    return result;
}

int ProcessRunner::StartDetached() const {
    Descriptor inputEnd;
    if (input_) {
        // StartDetached creates no output pipe, and the -1 and false below turn off capture and
        // merging.
        if (const int error = FilledInputPipe(*input_, inputEnd); error != 0) {
            return error;
        }
    }
    const Spawned spawned =
        Spawn(argv_, program_, environment_, nullInput_, newSession_, -1, false, inputEnd.Get(), discardOutput_);
    if (spawned.error == 0) {
        // Only a started child is reaped. Its pid is not returned, so the caller cannot wait for
        // it.
        ReapInBackground(spawned.pid);
    }
    return spawned.error;
}
