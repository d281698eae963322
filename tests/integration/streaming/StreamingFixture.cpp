/*
 * Test support that starts helper programs, builds the source disk and its backup set, runs the
 * backup server and attaches loop devices. Short-lived programs are started with posix_spawnp and
 * reaped with waitpid. The server is forked with a parent-death signal, so it cannot outlive the
 * test process. ServerProcess learns its port from a file the server writes. LoopDisk detaches its
 * loop device before its temporary directory goes. A global test environment waits, at the end of
 * the run, until RunningThreadCount() reaches zero.
 */
#include "StreamingFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "transport/LarkspurThread.h"

// posix_spawnp is handed environ, so children see the variables tests set with setenv, such as the
// shortened stream waits.
extern char** environ;

namespace streaming_test {

namespace fs = std::filesystem;

namespace {

// Starts a program that must not outlive this process (a server): it is killed when the test process ends,
// also when a test crashes.
pid_t SpawnBoundToThisProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The parent's pid is taken before fork. If the parent dies before prctl takes effect, getppid
    // no longer matches, no death signal will come, and the child exits instead.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Standard output and error are both appended to the server log.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Standard error always goes to logFile, or to /dev/null when logFile is empty. Standard output
// goes to stdoutFd when one is given, otherwise it is duplicated from descriptor 2.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile, int stdoutFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string sink = logFile.empty() ? "/dev/null" : logFile;
    posix_spawn_file_actions_addopen(&actions, 2, sink.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        // This runs after the open of descriptor 2, so standard output shares the same log.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number. pid is meaningful only when that
    // number is 0.
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Returns -1 for a negative pid, a failed waitpid, or a child ended by a signal. Otherwise it
// returns the exit code, from 0 to 255.
int Wait(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// When this throws in a constructor, the members already built, such as TempDir, are destroyed.
void Require(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// A closed channel's receive thread ends on its own, shortly after its session has gone. The test program waits
// for every such thread before it ends, so that none still runs while the program's statics are destroyed.
class ReceiveThreadsEnd : public ::testing::Environment {
public:
    // Polls up to 2000 times with 5 ms sleeps, about 10 seconds, then fails the run if threads
    // remain.
    void TearDown() override {
        for (int i = 0; i < 2000 && RunningThreadCount() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(RunningThreadCount(), 0) << "a receive thread outlived the tests";
    }
};
// Registration happens during static initialization, before the tests run. googletest takes
// ownership of the environment.
[[maybe_unused]] const ::testing::Environment* const kReceiveThreadsEnd =
    ::testing::AddGlobalTestEnvironment(new ReceiveThreadsEnd);

}  // namespace

// If the spawn fails, Spawn returns -1 and Wait answers -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile) {
    return Wait(Spawn(argv, logFile));
}

pid_t StartProgram(const std::vector<std::string>& argv, const std::string& logFile) {
    return Spawn(argv, logFile);
}

int WaitForProgram(pid_t pid) {
    return Wait(pid);
}

// Standard error is discarded. If the output file cannot be opened, fd is -1 and standard output
// is discarded too, so the result is empty.
std::string Capture(const std::vector<std::string>& argv) {
    TempDir dir;
    const fs::path out = dir.Path() / "out";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Wait(Spawn(argv, "", fd));
    ::close(fd);
    return ReadFile(out);
}

// RESURGO_BINARY_DIR is a preprocessor definition; this file never defines it.
std::string Binary(const std::string& name) {
    return std::string(RESURGO_BINARY_DIR) + "/bin/" + name;
}

// A missing file reads as an empty string. The port poll relies on this.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path WriteBlankDiskBackupSet(const fs::path& dir, std::uint64_t size) {
    const fs::path blank = dir / "blank.img";
    // A file created empty and then resized reads as zeros, so no block of the blank disk holds
    // data.
    std::ofstream(blank).close();
    fs::resize_file(blank, size);
    const fs::path sets = dir / "sets";
    fs::create_directories(sets / "point");
    EXPECT_EQ(RunProgram({Binary("resurgo-image-writer"), "--out", (sets / "point").string(), blank.string()}), 0);
    return sets;
}

SourceDisk::SourceDisk(std::uint64_t fillBytes) {
    image_ = dir_.Path() / "disk.img";
    root_ = dir_.Path() / "sets";
    const fs::path files = dir_.Path() / "files";
    fs::create_directories(files / "docs");
    fs::create_directories(root_ / "2026-12-01 03-00");
    std::ofstream(files / "docs" / "readme.txt") << "restored from the backup server\n";
    {
        std::mt19937 random(42);
        std::ofstream noise(files / "noise.bin", std::ios::binary);
        for (int i = 0; i < 300000; ++i) {
            noise.put(static_cast<char>(random()));
        }
        std::ofstream text(files / "text.txt");
        for (int i = 0; i < 200000; ++i) {
            text << "line " << i << " of a compressible file\n";
        }
        std::ofstream fill(files / "fill.txt");
        // Whole lines are written until at least fillBytes are reached, so the file can exceed
        // fillBytes by up to one line. A fillBytes of 0 leaves it empty.
        for (std::uint64_t i = 0, written = 0; written < fillBytes; ++i) {
            const std::string line = "filling line " + std::to_string(i) + "\n";
            fill << line;
            written += line.size();
        }
    }
    std::ofstream(image_).close();
    fs::resize_file(image_, 64 << 20);
    const fs::path table = dir_.Path() / "table";
    // With 512-byte sectors, a start at sector 2048 is 1048576 bytes, which is kPartitionOffset. A
    // size of 120000 sectors is 61440000 bytes, which is kPartitionLength.
    std::ofstream(table) << "label: gpt\nstart=2048, size=120000, type=L\n";
    Require(RunProgram({"sh", "-c", "sfdisk -q '" + image_.string() + "' < '" + table.string() + "'"}) == 0,
            "sfdisk could not write the partition table (package fdisk)");
    // The offset places the filesystem inside the partition, and -d fills it from the files
    // folder. The last argument is the size in KiB: 61440000 / 1024 = 60000.
    Require(RunProgram({"mkfs.ext4", "-q", "-F", "-E", "offset=" + std::to_string(kPartitionOffset), "-d",
                        files.string(), image_.string(), std::to_string(kPartitionLength / 1024)}) == 0,
            "mkfs.ext4 could not make the partition's filesystem (package e2fsprogs)");
    // The backup set goes into the single restore-point folder whose Disk0.vhd StreamingBlockTest
    // reads.
    Require(RunProgram({Binary("resurgo-image-writer"), "--out", (root_ / "2026-12-01 03-00").string(), "--compression",
                        "lz4", image_.string()}) == 0,
            "resurgo-image-writer could not write the backup set");
}

ServerProcess::ServerProcess(const fs::path& root, const std::string& config, const std::vector<std::string>& options,
                             const std::vector<std::string>& launcher) {
    const fs::path configFile = dir_.Path() / "server.conf";
    const fs::path portFile = dir_.Path() / "port";
    std::ofstream(configFile) << config;
    std::vector<std::string> argv = launcher;
    const std::vector<std::string> server = {Binary("resurgo-backup-server"),
                                             "--root",
                                             root.string(),
                                             "--config",
                                             configFile.string(),
                                             "--port",
                                             "0",
                                             "--port-file",
                                             portFile.string()};
    argv.insert(argv.end(), server.begin(), server.end());
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = SpawnBoundToThisProcess(argv, (dir_.Path() / "server.log").string());
    Require(pid_ > 0, "resurgo-backup-server did not start");
    // Polls up to 400 times at 25 ms, about 10 seconds. The port is taken only once the file ends
    // in a newline, so a partly written port is never read.
    for (int i = 0; i < 400 && port_.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string text = ReadFile(portFile);
        if (!text.empty() && text.back() == '\n') {
            port_ = text.substr(0, text.size() - 1);
        }
    }
    if (port_.empty()) {
        // The log is read before the kill so the exception can carry it.
        const std::string log = Log();
        ::kill(pid_, SIGKILL);
        Wait(pid_);
        pid_ = -1;
        throw std::runtime_error("resurgo-backup-server did not listen: " + log);
    }
}

// SIGKILL cannot be caught. Wait then reaps the process so it does not linger as a zombie.
ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait(pid_);
    }
}

void ServerProcess::Pause() const {
    ::kill(pid_, SIGSTOP);
}

void ServerProcess::Resume() const {
    ::kill(pid_, SIGCONT);
}

void ServerProcess::ResetConnections() const {
    ::kill(pid_, SIGUSR1);
}

std::string ServerProcess::Log() const {
    return ReadFile(dir_.Path() / "server.log");
}

LoopAttachment::LoopAttachment(const std::string& backing, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"losetup", "-f", "--show"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(backing);
    // losetup -f --show prints the device it attached. Trailing newlines are stripped, and any
    // output not starting with /dev/loop, including empty output, fails the Require.
    device_ = Capture(argv);
    while (!device_.empty() && device_.back() == '\n') {
        device_.pop_back();
    }
    Require(device_.rfind("/dev/loop", 0) == 0, "losetup could not attach a loop device (needs root)");
}

LoopAttachment::~LoopAttachment() {
    // The detach's exit status is ignored.
    RunProgram({"losetup", "-d", device_});
}

LoopDisk::LoopDisk(std::uint64_t size) {
    const fs::path image = dir_.Path() / "target.img";
    std::ofstream(image).close();
    fs::resize_file(image, size);
    loop_ = std::make_unique<LoopAttachment>(image.string());
    device_ = loop_->Device();
}

// Detaches the device before dir_, which holds the backing file, is removed.
LoopDisk::~LoopDisk() {
    loop_.reset();
}

bool LoopDisk::Holds(const fs::path& image) const {
    // cmp -s answers 0 only when the bytes and the length both match.
    return RunProgram({"cmp", "-s", device_, image.string()}) == 0;
}

}  // namespace streaming_test
