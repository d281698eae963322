// Direct-streaming restores over loopback from resurgo-backup-server onto loop devices, run by the session the
// wizard uses (RemoteDiskRecovery) and by resurgo-cli.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "DiskImageSource.h"
#include "StreamingFixture.h"
#include "crypto/PasswordEncoding.h"
#include "streaming/RemoteDiskRecovery.h"
#include "streaming/SessionMessages.h"
#include "streaming/SocketDataHandler.h"
#include "transport/LarkspurThread.h"

namespace {

using namespace streaming_test;

// A session whose restore thread may still run is not destroyed under it, also when an assertion ends a test
// early.
class RunningSession : public RemoteDiskRecovery {
public:
    // Waits at most 2400 × 50 ms, about two minutes, for the restore thread to set Finished, and
    // only if Start ran; a session that never started ends at once. The loop gives up silently, so
    // a hung thread delays a failing test without failing it.
    ~RunningSession() {
        for (int i = 0; started_ && i < 2400 && !Finished.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void Start() {
        // Set before the thread starts, so that the destructor waits for any thread Start
        // launched.
        started_ = true;
        StartRestoreThread();
    }

private:
    bool started_ = false;
};

// A server that goes silent, or a connection that cannot be re-established, ends a test in seconds instead of
// the production 300.
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", "4", 1), true);

// Also the secrets the CLI test checks never appear in its logs or output.
constexpr const char* kCode = "CODE-7f3a";
constexpr const char* kPassword = "river&stone";

// Builds the server's key = value configuration. Config("6", 912) gives "auth-code =
// CODE-7f3a\nbuild-number = 912\nblock-type = 6\nstream-password = river&stone\n".
std::string Config(const std::string& blockType, int buildNumber) {
    return std::string("auth-code = ") + kCode + "\nbuild-number = " + std::to_string(buildNumber) +
           "\nblock-type = " + blockType + "\nstream-password = " + kPassword + "\n";
}

class StreamingRestoreTest : public ::testing::Test {
protected:
    // One source disk serves the whole suite; tests only read its image and root, so restores onto
    // separate loop devices do not disturb each other.
    static void SetUpTestSuite() { source_ = std::make_unique<SourceDisk>(); }
    static void TearDownTestSuite() { source_.reset(); }
    void TearDown() override {
        // A closed channel's receive thread ends on its own; nothing of a test outlives it.
        for (int i = 0; i < 400 && RunningThreadCount() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Connects and authenticates; the session is left on the first restore point with disk 0 chosen.
    static bool Prepare(RemoteDiskRecovery& session, const ServerProcess& server, const std::string& code = kCode) {
        // Short-circuits: authentication is tried only on an opened channel.
        if (!session.OpenChannel("127.0.0.1", server.Port()) || !session.AuthenticateSession(code)) {
            return false;
        }
        std::string host;
        // A listing that does not parse and an empty listing both end preparation.
        if (!ParseTimeStampListXml(session.FetchRestorePoints(), session.RestorePoints, host) ||
            session.RestorePoints.empty()) {
            return false;
        }
        session.SelectedRestorePoint = session.RestorePoints.front();
        // The disk list must contain a "<Larkspur>" element; its text is otherwise unused here.
        if (session.FetchDiskList().find("<Larkspur>") == std::string::npos) {
            return false;
        }
        session.DiskInformation.DiskKey = 0;
        return true;
    }

    static void WaitUntilFinished(RemoteDiskRecovery& session) {
        // Bounded like the RunningSession destructor, about two minutes.
        for (int i = 0; i < 2400 && !session.Finished.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // An ASSERT in this helper returns only from the helper, so the calling test goes on to
        // its own checks.
        ASSERT_TRUE(session.Finished.load()) << "the restore thread did not end";
    }

    // Restores disk 0 of the first restore point onto `target`; answers WriteSucceeded.
    static bool Restore(const ServerProcess& server, const LoopDisk& target) {
        // A RunningSession, so that leaving Restore early still waits for the restore thread
        // before the session is destroyed.
        RunningSession session;
        EXPECT_TRUE(Prepare(session, server));
        session.TargetDiskPath = target.Device();
        session.Start();
        WaitUntilFinished(session);
        return session.WriteSucceeded.load();
    }

    static std::unique_ptr<SourceDisk> source_;
};

std::unique_ptr<SourceDisk> StreamingRestoreTest::source_;

// 4 block types × 2 build numbers gives eight restores, each with a fresh server and a fresh 64
// MiB target. Build 912 and build 0 are the two generations.
TEST_F(StreamingRestoreTest, EveryBlockTypeFromBothGenerationsRestoresByteExact) {
    for (const std::string type : {"plain", "4", "5", "6"}) {
        for (const int build : {912, 0}) {
            SCOPED_TRACE("block type " + type + ", build number " + std::to_string(build));
            const ServerProcess server(source_->Root(), Config(type, build));
            const LoopDisk target(64 << 20);
            EXPECT_TRUE(Restore(server, target));
            EXPECT_TRUE(target.Holds(source_->Image()));
            // A successful restore must also leave "R31" in the server's log, the request that
            // closes the server's session.
            EXPECT_NE(server.Log().find("R31"), std::string::npos);
        }
    }
}

TEST_F(StreamingRestoreTest, BlocksEncodedBeforehandRestoreByteExact) {
    for (const std::string type : {"plain", "6"}) {
        SCOPED_TRACE("block type " + type);
        // "--preencode" has the server encode its blocks before serving. The log line confirms
        // that this path was taken rather than encoding on the fly.
        const ServerProcess server(source_->Root(), Config(type, 912), {"--preencode"});
        EXPECT_NE(server.Log().find("blocks beforehand"), std::string::npos);
        const LoopDisk target(64 << 20);
        EXPECT_TRUE(Restore(server, target));
        EXPECT_TRUE(target.Holds(source_->Image()));
    }
}

TEST_F(StreamingRestoreTest, AnyServerFramingIsReassembled) {
    // Small "106" chunks of an odd size, and a keep-alive frame between any two frames.
    const ServerProcess server(source_->Root(), Config("6", 912), {"--chunk-size", "1001", "--keep-alives"});
    const LoopDisk target(64 << 20);
    EXPECT_TRUE(Restore(server, target));
    EXPECT_TRUE(target.Holds(source_->Image()));
    // The restored partition's filesystem is sound.
    const LoopAttachment partition(target.Device(), {"-o", std::to_string(SourceDisk::kPartitionOffset), "--sizelimit",
                                                     std::to_string(SourceDisk::kPartitionLength)});
    // -f forces a full check and -n opens the filesystem read-only and answers no to every repair;
    // exit status 0 means no errors were found.
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", partition.Device()}), 0);
}

TEST_F(StreamingRestoreTest, AnEndOfDataFirstBlockIsAnEmptySuccessfulRestore) {
    const TempDir dir;
    // A blank 8 MiB disk yields a backup set whose first block already marks the end of data. The
    // restore succeeds, writes 0 bytes, and the server logs R30 after 0 blocks.
    const ServerProcess server(WriteBlankDiskBackupSet(dir.Path(), 8 << 20), Config("6", 912));
    const LoopDisk target(8 << 20);
    RunningSession session;
    ASSERT_TRUE(Prepare(session, server));
    session.TargetDiskPath = target.Device();
    session.Start();
    WaitUntilFinished(session);
    EXPECT_TRUE(session.WriteSucceeded.load());
    EXPECT_EQ(session.BytesWritten.load(), 0);
    EXPECT_NE(server.Log().find("R30 sent after 0 blocks"), std::string::npos);
}

TEST_F(StreamingRestoreTest, RefusedAuthorizationsAndMissingRestorePoints) {
    struct Case {
        std::vector<std::string> options;
        std::string code;
        std::string expectedError;
    };
    // Two cases. A server told to refuse with 211010 must have that code surface as LastErrorCode.
    // A wrong authorization code yields 211001. In both, SessionId stays empty.
    for (const Case& c : {Case{{"--refuse", "211010"}, kCode, "211010"}, Case{{}, "wrong code", "211001"}}) {
        const ServerProcess server(source_->Root(), Config("6", 912), c.options);
        RunningSession session;
        ASSERT_TRUE(session.OpenChannel("127.0.0.1", server.Port()));
        EXPECT_FALSE(session.AuthenticateSession(c.code));
        EXPECT_EQ(session.LastErrorCode, c.expectedError);
        EXPECT_TRUE(session.SessionId.empty());
        session.CloseChannel();
    }
    // A server with no restore points answers with an empty listing, which FetchRestorePoints
    // returns as "".
    const ServerProcess server(source_->Root(), Config("6", 912), {"--no-restore-points"});
    RunningSession session;
    ASSERT_TRUE(session.OpenChannel("127.0.0.1", server.Port()));
    ASSERT_TRUE(session.AuthenticateSession(kCode));
    EXPECT_EQ(session.FetchRestorePoints(), "");
    session.CloseChannel();

    // Nobody listens: the channel does not open.
    RunningSession unreachable;
    // Port 1 on loopback has no listener, so OpenChannel returns false.
    EXPECT_FALSE(unreachable.OpenChannel("127.0.0.1", "1"));
}

TEST_F(StreamingRestoreTest, FailuresEndTheRestoreAsFailedAndCloseTheSession) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        bool openableTarget;
        bool expectR31;
    };
    // expectR31 is false only where the connection is reset and every reconnect is rejected. With
    // no working channel left, the closing request cannot reach the server.
    const Case cases[] = {
        {"a block that does not decode", {"--corrupt-block", "2"}, true, true},
        {"a target that cannot be opened", {}, false, true},
        {"a connection reset by a server that refuses to resume it",
         {"--reset-after", "3", "--reject-reconnects", "1000000"},
         true,
         false},
        {"a server that stops sending", {"--stall-after", "2"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerProcess server(source_->Root(), Config("6", 912), c.options);
        const LoopDisk target(64 << 20);
        RunningSession session;
        ASSERT_TRUE(Prepare(session, server));
        // A device path that does not exist makes the target unopenable while the server behaves
        // normally.
        session.TargetDiskPath = c.openableTarget ? target.Device() : "/dev/resurgo-no-such-disk";
        session.Start();
        WaitUntilFinished(session);
        EXPECT_FALSE(session.WriteSucceeded.load());
        // Every failure case must leave the session without a channel.
        EXPECT_EQ(session.Channel(), nullptr);
        if (c.expectR31) {
            // Polls up to 100 × 20 ms, two seconds, because the server may log R31 after the
            // client's thread has already finished.
            for (int i = 0; i < 100 && server.Log().find("R31") == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_NE(server.Log().find("R31"), std::string::npos) << server.Log();
        }
    }
}

TEST_F(StreamingRestoreTest, ADiskWithAMountedVolumeIsNeverWritten) {
    const ServerProcess server(source_->Root(), Config("6", 912));
    const LoopDisk target(64 << 20);
    // The target first receives the source image. Holds at the end then shows that no byte was
    // changed, the partition table included.
    ASSERT_EQ(RunProgram({"dd", "if=" + source_->Image().string(), "of=" + target.Device(), "bs=4M", "conv=fsync",
                          "status=none"}),
              0);
    // The partition reached as the device layer reaches it: a loop device over its range, mounted.
    const LoopAttachment partition(target.Device(), {"-o", std::to_string(SourceDisk::kPartitionOffset), "--sizelimit",
                                                     std::to_string(SourceDisk::kPartitionLength)});
    const TempDir mountPoint;
    // Mounted read-only from the partition's own loop device; the restore must refuse the whole
    // disk because of it.
    ASSERT_EQ(RunProgram({"mount", "-o", "ro", partition.Device(), mountPoint.Path().string()}), 0);
    RunningSession session;
    ASSERT_TRUE(Prepare(session, server));
    session.TargetDiskPath = target.Device();
    session.Start();
    WaitUntilFinished(session);
    // Unmounted before the checks, and its exit status is not checked.
    RunProgram({"umount", mountPoint.Path().string()});
    EXPECT_FALSE(session.WriteSucceeded.load());
    EXPECT_EQ(session.BytesWritten.load(), 0);
    EXPECT_TRUE(target.Holds(source_->Image())) << "the partition table or data were touched";
}

TEST_F(StreamingRestoreTest, AReconnectedSocketResynchronisesFromTheLastBlockWritten) {
    // The server stops after four blocks; the socket is then reported re-established, as the socket layer
    // reports a repaired connection.
    const ServerProcess server(source_->Root(), Config("4", 912), {"--stall-after", "4"});
    const LoopDisk target(64 << 20);
    RunningSession session;
    ASSERT_TRUE(Prepare(session, server));
    session.TargetDiskPath = target.Device();
    session.Start();
    // The fourth block the server streams: the fourth allocated block of the source disk.
    const auto fourth = static_cast<std::int32_t>(
        DiskImageSource((source_->Root() / "2026-12-01 03-00" / "Disk0.vhd").string(), "").AllocatedBlocks().at(3));
    // Waits up to 400 × 10 ms for the fourth block to be written before simulating the reconnect.
    // Setting the flag earlier would resume from a different block.
    for (int i = 0; i < 400 && session.LastWrittenBlock() < fourth; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(session.LastWrittenBlock(), fourth);
    // Raising the handler's flag is how the session learns of a re-established socket. It must
    // then send R32 carrying its session id and the last block written.
    session.Channel()->DataHandler()->m_IsSocketReconnected = true;
    WaitUntilFinished(session);
    EXPECT_TRUE(session.WriteSucceeded.load());
    EXPECT_TRUE(target.Holds(source_->Image()));
    const std::string log = server.Log();
    // The log holds the R32 request with secret attributes redacted, the session id included,
    // which the next check requires.
    EXPECT_NE(log.find("R32 " + RedactSecretAttributes(BuildReconnectInfoXml(session.SessionId, fourth))),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(session.SessionId), std::string::npos) << log;
    // The server resumes right after the fourth block, and the full image check proves that
    // nothing was skipped or duplicated.
    EXPECT_NE(log.find("streaming after block " + std::to_string(fourth)), std::string::npos) << log;
}

TEST_F(StreamingRestoreTest, ResurgoCliRestoresEndToEndWithoutRevealingSecrets) {
    const ServerProcess server(source_->Root(), Config("6", 912));
    const LoopDisk target(64 << 20);
    const TempDir work;
    const auto codeFile = work.Path() / "code";
    // The authorization code reaches the CLI through a file, which makes it one of the secrets
    // checked below.
    std::ofstream(codeFile) << kCode << "\n";
    const std::string address = "127.0.0.1:" + server.Port();

    // Run in the work folder through sh -c, so that the CLI's BMRestore.LOG is written there and
    // read back below.
    const std::string listing =
        Capture({"sh", "-c",
                 "cd '" + work.Path().string() + "' && exec '" + Binary("resurgo-cli") + "' stream-list --server " +
                     address + " --restore-point 0 --code-file '" + codeFile.string() + "'"});
    EXPECT_NE(listing.find("0  2026-12-01 03-00"), std::string::npos) << listing;
    // 67108864 is 64 << 20, the source disk's size.
    EXPECT_NE(listing.find("Disk0  size 67108864"), std::string::npos) << listing;

    // On a terminal (script gives the command one), as an operator runs it.
    const auto cliLog = work.Path() / "cli.log";
    // script gives the command a pseudo-terminal: -q suppresses its own messages, -f flushes, -e
    // returns the child's exit status and -c names the command. The typescript goes to /dev/null,
    // while the output is captured in cli.log.
    EXPECT_EQ(RunProgram({"script", "-qfec",
                          "cd '" + work.Path().string() + "' && exec '" + Binary("resurgo-cli") +
                              "' stream-restore --server " + address + " --restore-point 0 --disk 0 --target " +
                              target.Device() + " --code-file '" + codeFile.string() + "'",
                          "/dev/null"},
                         cliLog.string()),
              0)
        << ReadFile(cliLog);
    EXPECT_TRUE(target.Holds(source_->Image()));
    // The progress line drawn in place, with the percent, the bytes, the speed and the time left.
    EXPECT_TRUE(std::regex_search(
        ReadFile(cliLog), std::regex(R"(\r\x1b\[Kstream-restore: +[0-9]+%  [0-9.]+ [KMG]?i?B of [0-9.]+ [KMG]?i?B  )"
                                     R"([0-9.]+ [KMG]?i?B/s  [0-9]{2}:[0-9]{2}:[0-9]{2} left)")))
        << ReadFile(cliLog);

    const std::string restoreLog = ReadFile(work.Path() / "BMRestore.LOG");
    EXPECT_NE(restoreLog.find("Session authorized"), std::string::npos);
    // The plain code, the plain password and its encoded form must be absent from the restore log,
    // the terminal output and the listing.
    for (const std::string& secret : {std::string(kCode), std::string(kPassword), EncodeEncryptedString(kPassword)}) {
        EXPECT_EQ(restoreLog.find(secret), std::string::npos) << secret;
        EXPECT_EQ(ReadFile(cliLog).find(secret), std::string::npos) << secret;
        EXPECT_EQ(listing.find(secret), std::string::npos) << secret;
    }
}

// A GPT disk streamed onto a disk twice its size gets a table for the whole target: partition tools take it
// without a warning, the read-back after the restore takes the moved table for what it is, and the partition
// mounts.
TEST_F(StreamingRestoreTest, ResurgoCliExtendsTheGptToTheEndOfALargerTarget) {
    const ServerProcess server(source_->Root(), Config("6", 912));
    // 128 MiB, twice the 64 MiB source disk.
    const LoopDisk target(128 << 20);
    const TempDir work;
    const auto codeFile = work.Path() / "code";
    std::ofstream(codeFile) << kCode << "\n";
    const auto cliLog = work.Path() / "cli.log";
    ASSERT_EQ(RunProgram({"sh", "-c",
                          "cd '" + work.Path().string() + "' && exec '" + Binary("resurgo-cli") +
                              "' stream-restore --server 127.0.0.1:" + server.Port() +
                              " --restore-point 0 --disk 0 --target " + target.Device() + " --code-file '" +
                              codeFile.string() + "' --verify"},
                         cliLog.string()),
              0)
        << ReadFile(cliLog);

    // stderr is merged into the capture, so sfdisk's warnings are searched too.
    const std::string verify = Capture({"sh", "-c", "sfdisk --verify " + target.Device() + " 2>&1"});
    EXPECT_NE(verify.find("No errors detected."), std::string::npos) << verify;
    EXPECT_EQ(verify.find("mismatch"), std::string::npos) << verify;
    const std::string dump = Capture({"sfdisk", "-d", target.Device()});
    // 128 MiB is 262144 sectors of 512 bytes. The backup GPT header (1 sector) and its entries (32
    // sectors) take the last 33, so last-lba is 262144 − 34 = 262110.
    EXPECT_NE(dump.find("last-lba: " + std::to_string((128 << 20) / 512 - 34) + "\n"), std::string::npos) << dump;
    EXPECT_NE(
        ReadFile(work.Path() / "BMRestore.LOG").find("The partition table was extended to the end of the target disk"),
        std::string::npos);

    const LoopAttachment partition(target.Device(), {"-o", std::to_string(SourceDisk::kPartitionOffset), "--sizelimit",
                                                     std::to_string(SourceDisk::kPartitionLength)});
    const TempDir mountPoint;
    ASSERT_EQ(RunProgram({"mount", "-o", "ro", partition.Device(), mountPoint.Path().string()}), 0);
    // Reading back an exact file content through a read-only mount shows the partition's data
    // survived the table's move.
    const std::string readme = ReadFile(mountPoint.Path() / "docs" / "readme.txt");
    RunProgram({"umount", mountPoint.Path().string()});
    EXPECT_EQ(readme, "restored from the backup server\n");
}

}  // namespace
