// What an operator is told, and what happens to the target, when the backup server or the target lets a
// direct-streaming restore down: resurgo-cli against resurgo-backup-server with conversation faults, onto loop
// devices that already hold a disk.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StreamingFixture.h"
#include "crypto/PasswordEncoding.h"
#include "streaming/RemoteDiskRecovery.h"
#include "streaming/SessionMessages.h"
#include "streaming/SocketDataHandler.h"
#include "transport/PosixLarkspurSocket.h"

namespace {

using namespace streaming_test;

// A server that goes silent ends a test in seconds instead of the production 300.
constexpr int kWaitSeconds = 4;
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", std::to_string(kWaitSeconds).c_str(), 1), true);

constexpr const char* kCode = "CODE-51c9";
constexpr const char* kPassword = "granite&moss";

std::string Config() {
    return std::string("auth-code = ") + kCode + "\nblock-type = 6\nstream-password = " + kPassword + "\n";
}

// resurgo-cli run in a folder of its own (where it writes BMRestore.LOG), with the authorization code in a file.
class CliRun {
public:
    // Runs `command` with `arguments` against `server`; answers the exit status.
    int Run(const std::string& command, const ServerProcess& server, const std::string& arguments) {
        const auto codeFile = work_.Path() / "code";
        std::ofstream(codeFile) << kCode << "\n";
        return RunProgram(
            {"sh", "-c",
             "cd '" + work_.Path().string() + "' && exec '" + Binary("resurgo-cli") + "' " + command +
                 " --server 127.0.0.1:" + server.Port() + " --code-file '" + codeFile.string() + "' " + arguments},
            (work_.Path() / "output").string());
    }
    std::string Output() const { return ReadFile(work_.Path() / "output"); }
    std::string RestoreLog() const { return ReadFile(work_.Path() / "BMRestore.LOG"); }

private:
    TempDir work_;
};

// Waits until the server has seen the client go; everything the client sent has been logged by then.
std::string LogAfterTheClientLeft(const ServerProcess& server) {
    for (int i = 0; i < 1000 && server.Log().find("disconnected") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string log = server.Log();
    EXPECT_NE(log.find("disconnected"), std::string::npos) << log;
    return log;
}

// Polls `condition` for at most ten seconds, a bound against hanging, never a speed check.
template <typename Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The backup server's side of one connection, played by the test, which decides when each frame leaves.
class PlayedServer {
public:
    PlayedServer() { listener_.Listen(0, "127.0.0.1"); }
    ~PlayedServer() {
        listener_.CloseSocket(__FILE__, __LINE__, connection_, false, false);
        listener_.CloseListenSocket();
    }
    std::string Port() const {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener_.ListenSocket(), reinterpret_cast<sockaddr*>(&bound), &length);
        return std::to_string(ntohs(bound.sin_port));
    }
    void Accept() {
        std::string peer;
        connection_ = listener_.AcceptIPv4Connection(peer);
    }
    void Frame(const std::string& message) {
        char length[5];
        std::snprintf(length, sizeof length, "%04zu", message.size());
        const std::string frame = length + message;
        ASSERT_EQ(::send(connection_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    void Respond(const std::string& code, const std::string& xml) {
        Frame("C86");
        Frame("106" + code + xml);
        Frame("C87");
    }
    void Block(const std::string& bytes) {
        Frame("B82");
        Frame("106" + bytes);
        Frame("B83");
    }
    // Connects `session` and authorizes it as session "s1" of a server of the newer generation.
    void Authorize(RemoteDiskRecovery& session) {
        ASSERT_TRUE(session.OpenChannel("127.0.0.1", Port()));
        Accept();
        auto authorized = std::async(std::launch::async, [&] { return session.AuthenticateSession(kCode); });
        ReadUntil("R20");
        Respond("R21", R"(<TolvikQuarn><SessionInfo SessionID="s1" BuildNumber="912" /></TolvikQuarn>)");
        ASSERT_TRUE(authorized.get());
    }
    // Answers the "R27" of a restore with an unencrypted disk.
    void AnswerDiskRequest() {
        ReadUntil("R27");
        Respond("R28", R"(<TolvikQuarn><DiskReadAck Status="1"><DiskInfo UsedSize="0" EncryptOption="0" )"
                       R"(Password="" /></DiskReadAck></TolvikQuarn>)");
    }
    // Reads what the client sends until `text` is among it (or ten seconds passed); answers everything read.
    std::string ReadUntil(const std::string& text) {
        for (int i = 0; i < 1000 && received_.find(text) == std::string::npos; ++i) {
            pollfd entry{connection_, POLLIN, 0};
            if (::poll(&entry, 1, 10) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_NE(received_.find(text), std::string::npos) << text;
        return received_;
    }

private:
    PosixLarkspurSocket listener_;
    SocketHandle connection_ = INVALID_SOCKET;
    std::string received_;
};

TEST(StreamingResynchronisationTest, TheReconnectedFlagIsClearedBeforeTheServerIsTold) {
    PlayedServer server;
    const LoopDisk target(8 << 20);
    RemoteDiskRecovery session;
    ASSERT_NO_FATAL_FAILURE(server.Authorize(session));
    session.TargetDiskPath = target.Device();
    session.StartRestoreThread();
    server.AnswerDiskRequest();
    server.ReadUntil("R29");

    // The connection towards the server is full (the server reads nothing for now): "R32" cannot leave until
    // the server reads. The session must not wait for that to forget the interruption it is handling, or a
    // second interruption meanwhile would be lost with it.
    SocketDataHandler* handler = session.Channel()->DataHandler();
    const std::string keepAlive = "0003999";
    while (::send(handler->remoteSocket, keepAlive.data(), keepAlive.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    handler->m_IsSocketReconnected = true;
    EXPECT_TRUE(WaitFor([&] { return !handler->IsSocketReconnected(); }));
    // Read until the whole request is there: "R32" alone may arrive before the rest of its frame.
    server.ReadUntil("R32" + BuildReconnectInfoXml("s1", -1));

    // The server resumes: here with the end of the data.
    std::string endOfData(30, '\0');
    endOfData += kEndOfDataMarker;
    server.Block(endOfData);
    ASSERT_TRUE(WaitFor([&] { return session.Finished.load(); }));
    EXPECT_TRUE(session.WriteSucceeded.load()) << session.FailureText;
    server.ReadUntil("R31");
}

TEST(StreamingRestoreThreadTest, ASessionEndedDuringItsRestoreWaitsForIt) {
    PlayedServer server;
    auto session = std::make_unique<RemoteDiskRecovery>();
    ASSERT_NO_FATAL_FAILURE(server.Authorize(*session));
    session->TargetDiskPath = "/dev/resurgo-no-such-disk";
    session->StartRestoreThread();
    server.ReadUntil("R27");
    // The session goes while its restore waits for the server: the restore still ends on a live session, which
    // closes the server's session as every failed restore does.
    auto ended = std::async(std::launch::async, [&] { session.reset(); });
    server.AnswerDiskRequest();
    EXPECT_NE(server.ReadUntil("R31").find("R31"), std::string::npos);
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

class StreamingTrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { source_ = std::make_unique<SourceDisk>(); }
    static void TearDownTestSuite() { source_.reset(); }

    // A target that already holds the source disk, so that any write to it, a wipe included, shows.
    static std::unique_ptr<LoopDisk> TargetHoldingTheSource() {
        auto target = std::make_unique<LoopDisk>(64 << 20);
        EXPECT_EQ(RunProgram({"dd", "if=" + source_->Image().string(), "of=" + target->Device(), "bs=4M", "conv=fsync",
                              "status=none"}),
                  0);
        return target;
    }

    static std::unique_ptr<SourceDisk> source_;
};

std::unique_ptr<SourceDisk> StreamingTrustTest::source_;

TEST_F(StreamingTrustTest, AServerThatDoesNotAnswerOrBreaksTheProtocolIsReportedAsSuch) {
    struct Case {
        std::string option;
        std::string expected;
    };
    const Case cases[] = {
        {"--silent", "The backup server did not answer."},
        {"--garbled-answers", "Protocol error: the backup server's answer to R20 could not be read."},
        {"--endless-text", "Protocol error: the backup server's response exceeds 16 MiB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const ServerProcess server(source_->Root(), Config(), {c.option});
        CliRun cli;
        EXPECT_EQ(cli.Run("stream-list", server, "--restore-point 0"), 1);
        EXPECT_NE(cli.Output().find(c.expected), std::string::npos) << cli.Output();
        EXPECT_EQ(cli.Output().find("Authorization Code is invalid"), std::string::npos) << cli.Output();
    }
}

TEST_F(StreamingTrustTest, ALateDiskAnswerFailsTheRestoreAndNothingIsSentAfterIt) {
    const ServerProcess server(source_->Root(), Config(), {"--late-answer", "R27:" + std::to_string(kWaitSeconds + 3)});
    const auto target = TargetHoldingTheSource();
    CliRun cli;
    EXPECT_EQ(cli.Run("stream-restore", server, "--restore-point 0 --disk 0 --target " + target->Device()), 1);
    EXPECT_NE(cli.Output().find("The backup server did not answer."), std::string::npos) << cli.Output();
    const std::string log = LogAfterTheClientLeft(server);
    EXPECT_NE(log.find("fault: answering R27 late"), std::string::npos) << log;
    // Neither the request to stream nor the closing request went out on a channel whose answer is overdue.
    EXPECT_EQ(log.find("R29"), std::string::npos) << log;
    EXPECT_EQ(log.find("R31"), std::string::npos) << log;
    EXPECT_TRUE(target->Holds(source_->Image())) << "the target was touched without the disk's information";
}

TEST_F(StreamingTrustTest, AMalformedStreamPasswordFailsBeforeTheTargetIsTouchedAndNeverReachesTheLog) {
    const ServerProcess server(source_->Root(), Config(), {"--malformed-password"});
    const auto target = TargetHoldingTheSource();
    CliRun cli;
    EXPECT_EQ(cli.Run("stream-restore", server, "--restore-point 0 --disk 0 --target " + target->Device()), 1);
    EXPECT_NE(cli.Output().find("The restore from the backup server failed: "), std::string::npos) << cli.Output();
    EXPECT_TRUE(target->Holds(source_->Image()));
    const std::string encoded = EncodeEncryptedString(kPassword);
    const std::string sent = encoded.substr(0, encoded.size() - 2);
    const std::string restoreLog = cli.RestoreLog();
    EXPECT_NE(restoreLog.find("Error while performing BMR Streaming"), std::string::npos);
    for (const std::string& secret : {std::string(kPassword), encoded, sent, std::string(kCode)}) {
        EXPECT_EQ(restoreLog.find(secret), std::string::npos) << secret;
        EXPECT_EQ(cli.Output().find(secret), std::string::npos) << secret;
    }
}

TEST_F(StreamingTrustTest, EverySignatureTheTargetHeldIsGoneAfterTheRestore) {
    // A RAID superblock (version 0.90, 64 KiB before the end of a larger target) lies where neither the old
    // partition-table area nor the restored disk reaches: only a wipe of every signature removes it.
    constexpr std::uint64_t kTargetSize = 96 << 20;
    const LoopDisk target(kTargetSize);
    {
        const std::uint32_t superblock[8] = {0xa92b4efc, 0, 90, 0, 0x11111111, 0, 0, 0};
        std::fstream device(target.Device(), std::ios::in | std::ios::out | std::ios::binary);
        device.seekp(static_cast<std::streamoff>(kTargetSize - 65536));
        device.write(reinterpret_cast<const char*>(superblock), sizeof superblock);
    }
    ASSERT_NE(Capture({"wipefs", "-n", target.Device()}).find("linux_raid_member"), std::string::npos);

    const ServerProcess server(source_->Root(), Config());
    CliRun cli;
    EXPECT_EQ(cli.Run("stream-restore", server, "--restore-point 0 --disk 0 --target " + target.Device()), 0)
        << cli.Output();
    EXPECT_EQ(Capture({"wipefs", "-n", target.Device()}).find("linux_raid_member"), std::string::npos);
    // Between the partition table's areas at both ends, which were moved to the larger target's end.
    EXPECT_EQ(RunProgram({"cmp", "-s", "-i", std::to_string(1 << 20), "-n", std::to_string(62 << 20), target.Device(),
                          source_->Image().string()}),
              0);
}

TEST_F(StreamingTrustTest, TheTargetIsCheckedBeforeTheServerIsAskedForTheDisk) {
    const ServerProcess server(source_->Root(), Config());
    {
        SCOPED_TRACE("a disk with a mounted volume");
        const auto target = TargetHoldingTheSource();
        const LoopAttachment partition(target->Device(), {"-o", std::to_string(SourceDisk::kPartitionOffset),
                                                          "--sizelimit", std::to_string(SourceDisk::kPartitionLength)});
        const TempDir mountPoint;
        ASSERT_EQ(RunProgram({"mount", "-o", "ro", partition.Device(), mountPoint.Path().string()}), 0);
        CliRun cli;
        const int status = cli.Run("stream-restore", server, "--restore-point 0 --disk 0 --target " + target->Device());
        RunProgram({"umount", mountPoint.Path().string()});
        EXPECT_EQ(status, 1);
        EXPECT_NE(cli.Output().find("mounted at " + mountPoint.Path().string()), std::string::npos) << cli.Output();
        EXPECT_TRUE(target->Holds(source_->Image()));
    }
    {
        SCOPED_TRACE("a disk smaller than the backed-up one");
        const LoopDisk small(16 << 20);
        CliRun cli;
        EXPECT_EQ(cli.Run("stream-restore", server, "--restore-point 0 --disk 0 --target " + small.Device()), 1);
        EXPECT_NE(cli.Output().find("The available disk space on the target drive is less than the size"),
                  std::string::npos)
            << cli.Output();
    }
    const std::string log = LogAfterTheClientLeft(server);
    EXPECT_EQ(log.find("R27"), std::string::npos) << log;
}

}  // namespace
