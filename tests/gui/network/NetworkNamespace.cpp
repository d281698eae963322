/*
 * Prepares one network and mount namespace for the whole test binary and offers the helpers the
 * network tests share. A gtest global environment enters the namespaces before the first test and
 * undoes the resolver bind mount after the last. RunTool and ReadTextFile serve as the tests'
 * probes. VethPair and DhcpPeer are guards whose destructors remove the links, processes and
 * namespace their constructors made. Because all tests share the one namespace, each guard must
 * clean up fully so that the next test starts from the same state.
 */
#include "NetworkNamespace.h"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ProcessRunner.h"

namespace {

// Turns a nonzero result into an exception carrying errno's text, so it must be called straight
// after the call that set errno.
void Check(int result, const std::string& what) {
    if (result != 0) {
        throw std::runtime_error(what + " failed: " + std::strerror(errno) +
                                 " (these tests make network and mount namespaces and must run as root)");
    }
}

class NetworkNamespaceEnvironment : public testing::Environment {
public:
    // The order matters. / is made private right after unshare, so that the mounts below do not
    // spread to the machine. sysfs is mounted again so that /sys/class/net lists this namespace's
    // devices. On any failure FAIL returns from SetUp, skipping the step that brings lo up.
    void SetUp() override {
        try {
            Check(unshare(CLONE_NEWNET | CLONE_NEWNS), "unshare(CLONE_NEWNET | CLONE_NEWNS)");
            Check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "making / private");
            Check(mount("sysfs", "/sys", "sysfs", 0, nullptr), "mounting sysfs");
            Check(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), "mounting a tmpfs on /run");
            // mkstemp rewrites the pattern in place with the name it made.
            char pattern[] = "/tmp/resurgo-resolv-XXXXXX";
            const int descriptor = mkstemp(pattern);
            Check(descriptor < 0 ? -1 : 0, "creating a resolv.conf");
            close(descriptor);
            resolvConf_ = pattern;
            std::ofstream(resolvConf_) << kInitialResolvConf;
            Check(mount(resolvConf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr),
                  "bind-mounting the resolv.conf");
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        // A new network namespace starts with lo down.
        RunTool({"ip", "link", "set", "lo", "up"});
    }
    void TearDown() override {
        // Nothing is undone when setup failed before the resolver file was made.
        if (!resolvConf_.empty()) {
            umount("/etc/resolv.conf");
            std::filesystem::remove(resolvConf_);
        }
    }

private:
    std::string resolvConf_;
};

// Registered during static initialisation so that it runs before any test; gtest takes ownership
// of the environment.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new NetworkNamespaceEnvironment);

// A missing or unreadable pid file leaves pid at 0, so nothing is signalled. The process is not
// waited for.
void EndProcessOf(const std::string& pidFile) {
    long pid = 0;
    std::ifstream(pidFile) >> pid;
    if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGTERM);
    }
}

}  // namespace

// Input is null and the run is killed after 30 seconds, so a hanging tool cannot stall the binary.
// A failure is reported with EXPECT, so the test goes on with "".
std::string RunTool(const std::vector<std::string>& argv) {
    ProcessRunner runner(argv);
    const ProcessResult result =
        runner.CaptureOutput().MergeErrorOutput().NullInput().Timeout(std::chrono::seconds(30)).KillOnTimeout().Run();
    EXPECT_TRUE(result.Succeeded()) << runner.CommandText() << ": " << result.Output
                                    << (result.Started() ? "" : " (not installed? scripts/setup installs it)");
    return result.Succeeded() ? result.Output : "";
}

// A missing file gives an empty string.
std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

VethPair::VethPair() {
    RunTool({"ip", "link", "add", "rsg0", "type", "veth", "peer", "name", "rsg1"});
    RunTool({"ip", "link", "set", "rsg0", "up"});
    RunTool({"ip", "link", "set", "rsg1", "up"});
}

VethPair::~VethPair() {
    // Deleting one end removes the pair, wherever rsg1 is. The output is captured and ignored, so
    // a pair that is already gone does not fail the test.
    ProcessRunner({"ip", "link", "del", "rsg0"}).CaptureOutput().MergeErrorOutput().Run();
}

DhcpPeer::DhcpPeer() {
    char pattern[] = "/tmp/resurgo-dhcp-peer-XXXXXX";
    // folder_ stays empty when mkdtemp fails.
    folder_ = mkdtemp(pattern) ? pattern : "";
    RunTool({"ip", "netns", "add", "rsgpeer"});
    RunTool({"ip", "link", "set", "rsg1", "netns", "rsgpeer"});
    RunTool({"ip", "-n", "rsgpeer", "address", "add", "10.9.0.1/24", "dev", "rsg1"});
    RunTool({"ip", "-n", "rsgpeer", "link", "set", "rsg1", "up"});
    RunTool({"ip", "-n", "rsgpeer", "link", "set", "lo", "up"});
    // The server is started only after rsg1 is in the namespace, addressed and up, because it
    // binds to that interface. --port=0 turns off its DNS service. The lease and pid files are
    // kept in folder_.
    RunTool({"ip", "netns", "exec", "rsgpeer", "dnsmasq", "--conf-file=/dev/null", "--port=0", "--interface=rsg1",
             "--bind-interfaces", "--dhcp-range=10.9.0.50,10.9.0.59,255.255.255.0,1h",
             "--dhcp-option=option:router,10.9.0.1", "--dhcp-option=option:dns-server,10.9.0.1",
             "--dhcp-leasefile=" + folder_ + "/leases", "--pid-file=" + folder_ + "/dnsmasq.pid"});
}

DhcpPeer::~DhcpPeer() {
    std::error_code error;
    // The error_code form makes a missing folder an empty loop. Every DHCP client the console
    // started keeps its pid file here and is ended before the namespace goes.
    for (const auto& entry : std::filesystem::directory_iterator("/run/resurgo/dhcp", error)) {
        if (entry.path().extension() == ".pid") {
            EndProcessOf(entry.path().string());
        }
    }
    EndProcessOf(folder_ + "/dnsmasq.pid");
    ProcessRunner({"ip", "netns", "del", "rsgpeer"}).CaptureOutput().MergeErrorOutput().Run();
    // Removes the lease and pid files with their folder.
    std::filesystem::remove_all(folder_);
}
