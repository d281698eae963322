#include "sysprep/DhcpClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "sysprep/NetworkTool.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kRuntimeFolder = "/run/resurgo/dhcp";
constexpr const char* kClient = "dhclient";
// How long the client tries for a lease (its own "timeout"), and how long the console waits for it at most.
constexpr int kLeaseSeconds = 30;
constexpr auto kClientWait = std::chrono::seconds(kLeaseSeconds + 15);

struct ClientFiles {
    std::string Pid, Leases, Config;
};

ClientFiles FilesOf(const std::string& adapter) {
    const std::string base = std::string(kRuntimeFolder) + "/dhclient-" + adapter;
    return {base + ".pid", base + ".leases", base + ".conf"};
}

// The runtime folder, readable by root only: the lease file names the machine's addresses.
void MakeRuntimeFolder() {
    std::error_code error;
    std::filesystem::create_directories(kRuntimeFolder, error);
    if (error) {
        throw std::runtime_error(std::string("cannot create ") + kRuntimeFolder + ": " + error.message());
    }
    chmod(kRuntimeFolder, 0700);
}

// True while process `pid` exists and has not ended (a zombie has).
bool ProcessLives(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

// The client's process id from its pid file, when that process still is the client it names (a running
// dhclient whose command line holds that pid file), else 0.
pid_t RunningClient(const ClientFiles& files) {
    long pid = 0;
    std::ifstream(files.Pid) >> pid;
    if (pid <= 0 || !ProcessLives(static_cast<pid_t>(pid))) {
        return 0;
    }
    std::ifstream commandFile("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string item; std::getline(commandFile, item, '\0');) {
        argv.push_back(item);
    }
    const bool isClient = !argv.empty() && std::filesystem::path(argv[0]).filename() == kClient &&
                          std::find(argv.begin(), argv.end(), files.Pid) != argv.end();
    return isClient ? static_cast<pid_t>(pid) : 0;
}

void WriteClientConfig(const ClientFiles& files, const std::vector<std::string>& nameServers) {
    std::ofstream config(files.Config, std::ios::trunc);
    config << "timeout " << kLeaseSeconds << ";\n"
           << "request subnet-mask, broadcast-address, routers, domain-name, domain-name-servers, domain-search, "
              "host-name;\n";
    if (!nameServers.empty()) {
        config << "supersede domain-name-servers ";
        for (std::size_t i = 0; i < nameServers.size(); ++i) {
            config << (i ? ", " : "") << nameServers[i];
        }
        config << ";\n";
    }
    if (!config.flush()) {
        throw std::runtime_error("cannot write " + files.Config);
    }
}

}  // namespace

bool DhcpClientRuns(const std::string& adapter) {
    return RunningClient(FilesOf(adapter)) != 0;
}

void StartDhcpClient(const std::string& adapter, const std::vector<std::string>& nameServers) {
    MakeRuntimeFolder();
    const ClientFiles files = FilesOf(adapter);
    WriteClientConfig(files, nameServers);
    // -1: one attempt for the time the configuration allows, exiting with a failure when no lease came.
    const std::string output = RunNetworkTool(
        {kClient, "-4", "-1", "-v", "-pf", files.Pid, "-lf", files.Leases, "-cf", files.Config, adapter}, kClientWait);
    // The client writes its pid file after it went to the background, a moment after the command returned.
    for (int waited = 0; RunningClient(files) == 0; ++waited) {
        if (waited == 50) {
            throw std::runtime_error(std::string(kClient) + " obtained no lease for " + adapter + ": " + output);
        }
        std::this_thread::sleep_for(100ms);
    }
}

void StopDhcpClient(const std::string& adapter) {
    const ClientFiles files = FilesOf(adapter);
    const pid_t pid = RunningClient(files);
    if (pid == 0) {
        return;
    }
    // -x ends the running client named by the pid file and keeps the lease.
    RunNetworkTool({kClient, "-4", "-x", "-pf", files.Pid, "-lf", files.Leases, "-cf", files.Config, adapter},
                   kClientWait);
    for (int waited = 0; ProcessLives(pid); ++waited) {
        if (waited == 50) {
            throw std::runtime_error(std::string(kClient) + " for " + adapter + " (process " + std::to_string(pid) +
                                     ") did not end");
        }
        std::this_thread::sleep_for(100ms);
    }
}
