// Streamed restores that survive dropped connections, end to end: resurgo-cli stream-restore of the 64 MiB source
// disk from resurgo-backup-server, whose faults reset the connection, onto a loop device; over loopback and across
// a pair of network namespaces joined by a veth pair.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StreamingFixture.h"
#include "crypto/PasswordEncoding.h"

namespace {

using namespace streaming_test;
namespace fs = std::filesystem;

// The client's waits for the server and its reconnection window, shortened for the tests (production: 300 seconds
// each); the acknowledgement waits shrink with the window.
constexpr int kWaitSeconds = 8;
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", std::to_string(kWaitSeconds).c_str(), 1), true);

constexpr const char* kCode = "CODE-5be1";
constexpr const char* kPassword = "salt&harbour";

std::string Config(const std::string& blockType) {
    return std::string("auth-code = ") + kCode + "\nbuild-number = 912\nblock-type = " + blockType +
           "\nstream-password = " + kPassword + "\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Waits up to `seconds` for `part` to appear in the server's log.
bool AwaitLog(const ServerProcess& server, const std::string& part, int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (server.Log().find(part) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct CliRun {
    int exitStatus = -1;
    double seconds = 0;
    std::string restoreLog;  // BMRestore.LOG
    std::string output;      // standard output and error
};

// Two network namespaces joined by a veth pair: the server's end has 10.231.0.1, the client's 10.231.0.2. Both
// are removed again, also when a test fails.
class NamespacePair {
public:
    NamespacePair() {
        const std::string tag = std::to_string(::getpid());
        server_ = "resurgo-srv-" + tag;
        client_ = "resurgo-cli-" + tag;
        serverLink_ = "rsrv" + tag;
        clientLink_ = "rcli" + tag;
        try {
            Ip({"netns", "add", server_});
            Ip({"netns", "add", client_});
            Ip({"link", "add", clientLink_, "netns", client_, "type", "veth", "peer", "name", serverLink_, "netns",
                server_});
            Ip({"-n", server_, "address", "add", std::string(kServerAddress) + "/24", "dev", serverLink_});
            Ip({"-n", client_, "address", "add", "10.231.0.2/24", "dev", clientLink_});
            for (const auto& [space, link] : {std::pair(server_, serverLink_), std::pair(client_, clientLink_)}) {
                Ip({"-n", space, "link", "set", "lo", "up"});
                Ip({"-n", space, "link", "set", link, "up"});
            }
        } catch (...) {
            Remove();
            throw;
        }
    }
    ~NamespacePair() { Remove(); }

    static constexpr const char* kServerAddress = "10.231.0.1";

    // The launchers that run a program in either namespace.
    std::vector<std::string> InServer() const { return {"ip", "netns", "exec", server_}; }
    std::vector<std::string> InClient() const { return {"ip", "netns", "exec", client_}; }

    // Takes the client's end of the link down or up again (down, the client has no route to the server); false
    // when it could not.
    bool SetClientLink(bool up) const {
        return RunProgram({"ip", "-n", client_, "link", "set", clientLink_, up ? "up" : "down"}) == 0;
    }

private:
    static void Ip(std::vector<std::string> argv) {
        argv.insert(argv.begin(), "ip");
        std::string command;
        for (const std::string& arg : argv) {
            command += arg + " ";
        }
        if (RunProgram(argv) != 0) {
            throw std::runtime_error("'" + command + "' failed (needs iproute2 and root)");
        }
    }
    void Remove() const {
        RunProgram({"ip", "netns", "delete", server_});
        RunProgram({"ip", "netns", "delete", client_});
    }

    std::string server_, client_, serverLink_, clientLink_;
};

class StreamingReconnectTest : public ::testing::Test {
protected:
    // Most of the disk is allocated: over a hundred blocks to stream.
    static void SetUpTestSuite() { source_ = std::make_unique<SourceDisk>(40 << 20); }
    static void TearDownTestSuite() { source_.reset(); }

    // The server options every test adds: the session identifiers go to a file, so that the test can look for
    // them where they must not be.
    std::vector<std::string> Options(std::vector<std::string> faults) const {
        faults.insert(faults.end(), {"--session-id-file", (work_.Path() / "session-ids").string()});
        return faults;
    }

    // resurgo-cli stream-restore of disk 0 of the first restore point from `address` onto `target`, run through
    // `launcher`; `during` is called with the client's process id while it runs.
    CliRun Restore(const std::string& address, const LoopDisk& target, const std::vector<std::string>& launcher = {},
                   const std::function<void(pid_t)>& during = {}) const {
        const fs::path codeFile = work_.Path() / "code";
        std::ofstream(codeFile) << kCode << "\n";
        const fs::path outputFile = work_.Path() / "output";
        std::vector<std::string> argv = launcher;
        argv.insert(argv.end(), {"sh", "-c",
                                 "cd '" + work_.Path().string() + "' && exec '" + Binary("resurgo-cli") +
                                     "' stream-restore --server " + address + " --restore-point 0 --disk 0 --target " +
                                     target.Device() + " --code-file '" + codeFile.string() + "'"});
        const auto start = std::chrono::steady_clock::now();
        const pid_t client = StartProgram(argv, outputFile.string());
        EXPECT_GT(client, 0);
        if (client > 0 && during) {
            during(client);
        }
        CliRun run;
        run.exitStatus = WaitForProgram(client);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.restoreLog = ReadFile(work_.Path() / "BMRestore.LOG");
        run.output = ReadFile(outputFile);
        return run;
    }

    // Neither the restore log nor the client's output holds the authorization code, the stream password or a
    // session key.
    void ExpectNoSecrets(const CliRun& run) const {
        std::vector<std::string> secrets = {kCode, kPassword, EncodeEncryptedString(kPassword)};
        std::istringstream ids(ReadFile(work_.Path() / "session-ids"));
        for (std::string id; std::getline(ids, id);) {
            secrets.push_back(id);
        }
        EXPECT_GT(secrets.size(), 3u) << "no session was authorized";
        for (const std::string& secret : secrets) {
            EXPECT_EQ(run.restoreLog.find(secret), std::string::npos) << "BMRestore.LOG reveals a secret";
            EXPECT_EQ(run.output.find(secret), std::string::npos) << "the client's output reveals a secret";
        }
    }

    const TempDir work_;
    static std::unique_ptr<SourceDisk> source_;
};

std::unique_ptr<SourceDisk> StreamingReconnectTest::source_;

TEST_F(StreamingReconnectTest, AResetEveryFiveBlocksIsResumedEachTimeAndTheDiskEndsByteIdentical) {
    for (const std::string type : {"plain", "6"}) {
        SCOPED_TRACE("block type " + type);
        const ServerProcess server(source_->Root(), Config(type), Options({"--reset-every", "5"}));
        const LoopDisk target(64 << 20);
        const CliRun run = Restore("127.0.0.1:" + server.Port(), target);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_TRUE(target.Holds(source_->Image()));
        const std::string log = server.Log();
        const std::size_t resets = Count(log, "fault: reset the connection after");
        EXPECT_GE(resets, 20u) << log;
        EXPECT_EQ(Count(log, "69A resumes its session"), resets) << log;
        ExpectNoSecrets(run);
    }
}

TEST_F(StreamingReconnectTest, ResetsAtAwkwardMomentsAreResumedByteExact) {
    struct Case {
        std::string name;
        std::vector<std::string> faults;
        std::string faultLine;
        std::size_t faultCount;
        std::size_t resumes;
        int attempts;  // of the client's first reconnection
    };
    const Case cases[] = {
        {"a reset in the middle of a block's frames",
         {"--reset-mid-block"},
         "fault: reset the connection in the middle",
         1,
         1,
         1},
        {"a reset right after the acknowledgement",
         {"--reset-after", "3", "--reset-after-ack"},
         "fault: resetting the connection right after 692",
         1,
         2,
         1},
        {"the first three reconnect attempts refused",
         {"--reset-after", "3", "--reject-reconnects", "3"},
         "fault: 69A refused",
         3,
         1,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerProcess server(source_->Root(), Config("6"), Options(c.faults));
        const LoopDisk target(64 << 20);
        const CliRun run = Restore("127.0.0.1:" + server.Port(), target);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_TRUE(target.Holds(source_->Image()));
        const std::string log = server.Log();
        EXPECT_EQ(Count(log, c.faultLine), c.faultCount) << log;
        EXPECT_EQ(Count(log, "69A resumes its session"), c.resumes) << log;
        const std::string reconnected = "Reconnected after " + std::to_string(c.attempts) + " number of attempts";
        EXPECT_NE(run.restoreLog.find(reconnected), std::string::npos) << run.restoreLog;
        ExpectNoSecrets(run);
    }
}

TEST_F(StreamingReconnectTest, AReconnectNeverAcknowledgedFailsWithinTheWindow) {
    const ServerProcess server(source_->Root(), Config("6"), Options({"--reset-after", "3", "--no-reconnect-ack"}));
    const LoopDisk target(64 << 20);
    const CliRun run = Restore("127.0.0.1:" + server.Port(), target);
    EXPECT_NE(run.exitStatus, 0);
    // The window, one attempt that may run past it, and the time the restore took before the reset.
    EXPECT_LT(run.seconds, 3 * kWaitSeconds) << run.output;
    const std::string log = server.Log();
    EXPECT_GE(Count(log, "fault: 69A heard, never acknowledged"), 1u) << log;
    // Nothing was sent on an unacknowledged connection, nor on the one that was reset.
    EXPECT_EQ(log.find(" R32"), std::string::npos) << log;
    EXPECT_EQ(log.find(" R31"), std::string::npos) << log;
    ExpectNoSecrets(run);
}

TEST_F(StreamingReconnectTest, AResetBeforeAuthorizationFailsAtOnce) {
    const ServerProcess server(source_->Root(), Config("6"), Options({"--reset-on-request", "R20"}));
    const LoopDisk target(64 << 20);
    const CliRun run = Restore("127.0.0.1:" + server.Port(), target);
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_LT(run.seconds, kWaitSeconds) << "the client waited for a reconnection: " << run.output;
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, " connected"), 1u) << "the client connected again: " << log;
    EXPECT_EQ(log.find("69A"), std::string::npos) << log;
}

TEST_F(StreamingReconnectTest, AnOutageOfTheClientsLinkWhileTheServerResetsIsBridged) {
    const NamespacePair network;
    // The server stalls after a few blocks, so that the reset comes in the middle of the restore.
    const ServerProcess server(
        source_->Root(), Config("6"),
        Options({"--listen", NamespacePair::kServerAddress, "--stall-after", "10", "--reset-on-signal"}),
        network.InServer());
    const LoopDisk target(64 << 20);
    const CliRun run = Restore(std::string(NamespacePair::kServerAddress) + ":" + server.Port(), target,
                               network.InClient(), [&](pid_t client) {
                                   EXPECT_TRUE(AwaitLog(server, "fault: stalling after 10 blocks"));
                                   // The client is held while the reset reaches it and its link goes down, so
                                   // that its first attempt finds the link down.
                                   ::kill(client, SIGSTOP);
                                   server.ResetConnections();
                                   EXPECT_TRUE(AwaitLog(server, "fault: SIGUSR1 reset 1 connections"));
                                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                   EXPECT_TRUE(network.SetClientLink(false));
                                   ::kill(client, SIGCONT);
                                   std::this_thread::sleep_for(std::chrono::seconds(2));
                                   EXPECT_TRUE(network.SetClientLink(true));
                               });
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(target.Holds(source_->Image()));
    EXPECT_NE(Lowercase(run.restoreLog).find("network is unreachable"), std::string::npos) << run.restoreLog;
    EXPECT_EQ(Count(server.Log(), "69A resumes its session"), 1u) << server.Log();
    ExpectNoSecrets(run);
}

}  // namespace
