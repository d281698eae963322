// Every executable keeps its memory out of core dumps from its first statement on. Each one is started as an
// unprivileged user under ptrace with an unlimited core-file size and stopped as it exits (here after a usage
// error, or the wizard's abort for want of a display platform), so its limits and dumpability can be read from
// /proc while it still exists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;

struct ExitState {
    std::string CoreLimits;  // the "Max core file size" line of /proc/PID/limits
    uid_t ProcOwner = 0;     // owner of /proc/PID/status: root for a process that is not dumpable
    bool Stopped = false;    // the exit stop was reached
};

std::string CoreLimitLine(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max core file size", 0) == 0) {
            return line;
        }
    }
    return {};
}

ExitState StateAtExit(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
        if (::chdir("/") != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(126);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ExitState state;
    int status = 0;
    // The first stop is the exec; from there on every stop passes its signal on, until the exit stop.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        return state;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    int signal = 0;
    while (::ptrace(PTRACE_CONT, pid, nullptr, signal) == 0 && ::waitpid(pid, &status, 0) == pid &&
           WIFSTOPPED(status)) {
        signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            state.Stopped = true;
            state.CoreLimits = CoreLimitLine(pid);
            struct stat info {};
            ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info);
            state.ProcOwner = info.st_uid;
        }
    }
    while (::waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    return state;
}

TEST(CoreDumps, EveryExecutableDisablesThem) {
    for (const char* program : {"resurgo", "resurgo-cli", "resurgo-backup-server", "resurgo-image-writer"}) {
        const ExitState state = StateAtExit(RESURGO_BINARY_DIR "/bin/" + std::string(program), {});
        ASSERT_TRUE(state.Stopped) << program;
        EXPECT_EQ(state.ProcOwner, 0u) << program << " is dumpable";
        EXPECT_NE(state.CoreLimits.find(" 0 "), std::string::npos) << program << ": " << state.CoreLimits;
        EXPECT_EQ(state.CoreLimits.find("unlimited"), std::string::npos) << program << ": " << state.CoreLimits;
    }
}

}  // namespace
