/*
 * Runs a real smbd on loopback for the drive-mapping tests, inside the network and mount namespace
 * that a static initializer enters. The SmbServer constructor either keeps the namespace error or
 * calls Start. Start lays out the folders, writes smb.conf and the user map, sets root's password
 * with smbpasswd, spawns smbd and polls port 445 until it answers, ends or times out. The
 * destructor calls UnmountAll, which unmounts everything under the map root and ends leftover
 * clients found by scanning /proc. It then stops and reaps smbd.
 */
#include "integration/sysprep/SmbServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/DriveLetters.h"
#include "platform/MountTable.h"
#include "platform/ProcessRunner.h"
#include "sysprep/DriveMapping.h"

// Passed to posix_spawnp so that smbd inherits this process's environment.
extern char** environ;

namespace drive_test {
namespace {

using namespace std::chrono_literals;

// Empty when this process is in a network and mount namespace of its own with loopback up; else why not.
std::string EnterPrivateNamespaces() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWNET | CLONE_NEWNS) failed: ") + std::strerror(errno) +
               " (the drive-mapping tests make namespaces and must run as root)";
    }
    // MS_REC | MS_PRIVATE stops mount events from propagating between this namespace and the
    // parent, so later mounts stay inside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make / private: ") + std::strerror(errno);
    }
    // The network devices of this namespace only, for the dialog that lists them beside the drives.
    if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        return std::string("cannot mount this namespace's sysfs: ") + std::strerror(errno);
    }
    // The datagram socket serves only as a handle for the interface ioctl.
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // request is zero-filled, so copying at most IFNAMSIZ - 1 bytes keeps the name terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = control >= 0 && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    // The message is built before close, so errno still holds the error from socket or ioctl.
    const std::string error = up ? std::string() : std::string("cannot bring lo up: ") + std::strerror(errno);
    if (control >= 0) {
        ::close(control);
    }
    return error;
}

// Entered while the binary starts, when it has one thread only (a mount namespace cannot be entered later).
const std::string kNamespaceFailure = EnterPrivateNamespaces();

// If socket failed, fd is -1 and connect fails, so the result is false.
bool ServerAnswers() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(445);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A file that cannot be opened, such as a /proc entry that vanished, gives empty text.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Configuration(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    return "[global]\n"
           "  server role = standalone server\n"
           "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  smb ports = 445\n  disable netbios = yes\n"
           "  map to guest = Bad User\n  guest account = nobody\n"
           "  username map = " +
           d +
           "/users.map\n"
           "  passdb backend = tdbsam:" +
           d +
           "/state/passdb.tdb\n"
           "  private dir = " +
           d + "/state\n  state directory = " + d +
           "/state\n"
           "  lock directory = " +
           d + "/lock\n  pid directory = " + d +
           "/run\n"
           "  cache directory = " +
           d + "/cache\n  ncalrpc dir = " + d +
           "/run/ncalrpc\n"
           "  log file = " +
           d +
           "/smbd.log\n  log level = 1\n"
           "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n"
           "[priv]\n  path = " +
           d +
           "/priv\n  read only = no\n  valid users = root\n  force user = root\n"
           "[pub]\n  path = " +
           d +
           "/pub\n  read only = no\n  guest ok = yes\n  guest only = yes\n"
           "  force user = root\n";
}

}  // namespace

SmbServer::SmbServer() {
    // Start runs only when the namespaces were entered. Otherwise the namespace message becomes
    // the failure.
    failure_ = kNamespaceFailure.empty() ? Start() : kNamespaceFailure;
}

std::string SmbServer::Start() {
    // "map" is the folder MapRoot returns.
    for (const char* folder : {"priv", "pub", "state", "lock", "run", "cache", "map"}) {
        std::filesystem::create_directories(dir_.Path() / folder);
    }
    ::setenv("RESURGO_MAP_ROOT", MapRoot().c_str(), 1);
    const std::string config = dir_ / "smb.conf";
    std::ofstream(config) << Configuration(dir_.Path());
    // The client's name alice is the server's account root: no account of this machine is touched.
    std::ofstream(dir_ / "users.map") << "root = alice\n";
    // With -s, smbpasswd reads the new password twice from standard input, one line each.
    const std::string twice = std::string(kPassword) + "\n" + kPassword + "\n";
    const ProcessResult added = ProcessRunner({"smbpasswd", "-c", config, "-a", "-s", "root"})
                                    .Input(twice)
                                    .CaptureOutput()
                                    .MergeErrorOutput()
                                    .Timeout(60s)
                                    .Run();
    if (!added.Succeeded()) {
        return "smbpasswd -a failed (is samba installed? scripts/setup): " + added.Output;
    }

    const std::string log = dir_ / "smbd.out";
    // args points into the strings of argv, so argv must outlive the spawn.
    std::vector<std::string> argv = {"smbd", "--foreground", "-s", config};
    std::vector<char*> args;
    for (std::string& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens smbd.out on descriptor 1 for appending, then copies it to descriptor 2, so both output
    // streams land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawnp searches PATH and returns an error number instead of setting errno, hence
    // strerror(error).
    const int error = ::posix_spawnp(&smbd_, "smbd", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        smbd_ = -1;
        return std::string("cannot start smbd (is samba installed? scripts/setup): ") + std::strerror(error);
    }
    // Polls every 50 ms for up to 60 s. When WNOHANG reaps an exited smbd, smbd_ is reset so the
    // destructor does not signal a pid that is gone.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (ServerAnswers()) {
            return {};
        }
        int status = 0;
        if (::waitpid(smbd_, &status, WNOHANG) == smbd_) {
            smbd_ = -1;
            return "smbd ended: " + ReadText(log) + ReadText(dir_ / "smbd.log");
        }
        std::this_thread::sleep_for(50ms);
    }
    // smbd_ is still set, so the destructor stops the server that did not answer.
    return "smbd does not answer on 127.0.0.1:445: " + ReadText(log);
}

void SmbServer::UnmountAll() const {
    // The trailing slash means only mounts strictly inside the map root match, not the root itself
    // or a sibling whose name starts the same.
    const std::string root = MapRoot().string() + "/";
    const MountTable mounts = MountTable::Current();
    // The table is walked from its end so that later mounts, such as ones nested in others, are
    // unmounted first. Results are ignored.
    for (auto entry = mounts.Entries().rbegin(); entry != mounts.Entries().rend(); ++entry) {
        if (entry->MountPoint.rfind(root, 0) == 0) {
            ProcessRunner(UnmountArguments(*entry)).CaptureOutput().MergeErrorOutput().Timeout(60s).Run();
        }
    }
    // A FUSE client whose mount went away ends by itself; one that did not is ended here.
    if (!NoProcessLeftHolding(root)) {
        for (const pid_t pid : ProcessesHolding(root)) {
            ::kill(pid, SIGTERM);
        }
    }
}

SmbServer::~SmbServer() {
    // Runs while smbd is still up, before it is stopped.
    UnmountAll();
    // smbd_ is -1 when the spawn failed or the process was already reaped.
    if (smbd_ > 0) {
        ::kill(smbd_, SIGTERM);
        int status = 0;
        ::waitpid(smbd_, &status, 0);
    }
    ::unsetenv("RESURGO_MAP_ROOT");
}

std::vector<pid_t> ProcessesHolding(const std::string& text, bool environment) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips non-numeric /proc entries and this process itself, whose environment holds
        // RESURGO_MAP_ROOT.
        if (name.find_first_not_of("0123456789") != name.npos || std::stoi(name) == ::getpid()) {
            continue;
        }
        for (const char* file : {"cmdline", "environ"}) {
            if (std::strcmp(file, "environ") == 0 && !environment) {
                continue;
            }
            // A match in cmdline or environ adds the pid once and skips its remaining file.
            if (ReadText(entry.path() / file).find(text) != std::string::npos) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

bool NoProcessLeftHolding(const std::string& text) {
    // Polls every 50 ms for up to 20 s and checks command lines only.
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (ProcessesHolding(text).empty()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace drive_test
