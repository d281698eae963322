// resurgo-backup-server's side of resuming a session, seen from a raw socket: a connection that opens with "69A"
// and the session identifier is answered "692" (unless a fault says otherwise), and "R32" resumes the stream with
// the first allocated block above the block number it names.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DiskImageSource.h"
#include "StreamingFixture.h"
#include "streaming/DataBlockLayout.h"
#include "streaming/SessionMessages.h"
#include "transport/MessageFraming.h"

namespace {

using namespace streaming_test;

constexpr const char* kCode = "CODE-91c2";

// One TCP connection to the server, framed by hand.
class RawClient {
public:
    explicit RawClient(const std::string& port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        SetReceiveTimeout(10);
    }
    ~RawClient() {
        // A reset, as a client that loses its connection leaves it.
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
    }
    bool Connected() const { return connected_; }

    void SetReceiveTimeout(int seconds) {
        const timeval limit{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    void Send(const std::string& code, const std::string& payload = "") {
        std::string frame(4, '0');
        framing::WriteLengthField(frame.data(), static_cast<int>(code.size() + payload.size()));
        frame += code + payload;
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }

    // The next frame without its length field; "closed" when the server ended or reset the connection, "silent"
    // when nothing came in time.
    std::string Next() {
        char length[4];
        if (!ReadAll(length, 4)) {
            return lastError_;
        }
        const int size = std::stoi(std::string(length, 4));
        std::string frame(static_cast<std::size_t>(size), '\0');
        return ReadAll(frame.data(), frame.size()) ? frame : lastError_;
    }

    // The text of the next answer ("C86", "106"..., "C87"): its code and XML.
    std::string Answer() {
        std::string text;
        for (std::string frame = Next(); frame.rfind("C87", 0) != 0; frame = Next()) {
            if (frame.rfind("106", 0) == 0) {
                text += frame.substr(3);
            } else if (frame.rfind("C86", 0) != 0) {
                return frame;
            }
        }
        return text;
    }

    // The block number of the next data block ("B82", "106"..., "B83"); -1 when none came.
    std::int64_t NextBlockNumber() {
        std::string block;
        for (std::string frame = Next(); frame.rfind("B83", 0) != 0; frame = Next()) {
            if (frame.rfind("106", 0) == 0) {
                block += frame.substr(3);
            } else if (frame.rfind("B82", 0) != 0) {
                return -1;
            }
        }
        std::int64_t number = 0;
        std::memcpy(&number, block.data() + data_block::kBlockNumberOffset, sizeof number);
        return number;
    }

private:
    bool ReadAll(char* out, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
            const ssize_t got = ::recv(fd_, out + at, size - at, 0);
            if (got <= 0) {
                lastError_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? "silent" : "closed";
                return false;
            }
            at += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string lastError_;
};

// Authorizes on `client`, chooses disk 0 of the first restore point and starts the stream; answers the session
// identifier.
std::string StartStreaming(RawClient& client) {
    client.Send(kAuthenticateRequest, BuildAuthenticationTokenXml(kCode));
    SessionIdentity identity;
    EXPECT_TRUE(ParseSessionInfoXml(client.Answer().substr(3), identity));
    client.Send(kRestorePointsRequest);
    std::vector<RestorePoint> points;
    std::string host;
    EXPECT_TRUE(ParseTimeStampListXml(client.Answer().substr(3), points, host));
    EXPECT_FALSE(points.empty());
    client.Send(kDiskListRequest, BuildVersionInfoXml(points.at(0)));
    client.Answer();
    client.Send(kDiskInfoRequest, BuildDiskInfoXml(0, false));
    EXPECT_EQ(client.Answer().substr(0, 3), "R28");
    client.Send(kStartStreamRequest);
    return identity.SessionID;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class ServerResumeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { source_ = std::make_unique<SourceDisk>(); }
    static void TearDownTestSuite() { source_.reset(); }
    static std::vector<std::int64_t> Allocated() {
        return DiskImageSource((source_->Root() / "2026-12-01 03-00" / "Disk0.vhd").string(), "").AllocatedBlocks();
    }
    static std::string Config() { return std::string("auth-code = ") + kCode + "\nblock-type = 6\n"; }
    static std::unique_ptr<SourceDisk> source_;
};

std::unique_ptr<SourceDisk> ServerResumeTest::source_;

TEST_F(ServerResumeTest, A69AWithTheSessionKeyResumesAfterTheBlockR32Names) {
    const ServerProcess server(source_->Root(), Config());
    const std::vector<std::int64_t> allocated = Allocated();
    ASSERT_GE(allocated.size(), 4u);
    std::string key;
    {
        RawClient first(server.Port());
        ASSERT_TRUE(first.Connected());
        key = StartStreaming(first);
        ASSERT_EQ(first.NextBlockNumber(), allocated[0]);
        ASSERT_EQ(first.NextBlockNumber(), allocated[1]);
    }  // dropped with a reset, in the middle of the stream

    {
        RawClient stranger(server.Port());
        stranger.Send("69A", "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(stranger.Next(), "closed");
    }

    RawClient second(server.Port());
    second.Send("69A", key);
    ASSERT_EQ(second.Next(), "692") << server.Log();
    // The client wrote the first block only: the stream goes on with the second.
    second.Send(kReconnectInfoRequest, BuildReconnectInfoXml(key, static_cast<std::int32_t>(allocated[0])));
    EXPECT_EQ(second.NextBlockNumber(), allocated[1]);
    EXPECT_EQ(second.NextBlockNumber(), allocated[2]);
    // "R32" of another session resumes nothing.
    second.Send(kReconnectInfoRequest, BuildReconnectInfoXml("not-the-session", 0));
    second.Send(kCloseSessionRequest);

    const std::string log = server.Log();
    EXPECT_EQ(Count(log, "69A resumes its session"), 1u) << log;
    EXPECT_EQ(Count(log, "69A names no known session: refused"), 1u) << log;
    EXPECT_NE(log.find("streaming after block " + std::to_string(allocated[0])), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << "the session key was logged";
}

TEST_F(ServerResumeTest, ResumeFaultsAnswer69AAsTheySay) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> answers;  // to successive "69A" on new connections
    };
    const Case cases[] = {
        {{"--reject-reconnects", "2"}, {"closed", "closed", "692"}},
        {{"--no-reconnect-ack"}, {"silent", "silent"}},
        {{"--reset-after-ack"}, {"692 closed", "692"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        const ServerProcess server(source_->Root(), Config(), c.options);
        RawClient first(server.Port());
        const std::string key = StartStreaming(first);
        for (const std::string& expected : c.answers) {
            RawClient again(server.Port());
            again.SetReceiveTimeout(2);
            again.Send("69A", key);
            std::string answer = again.Next();
            if (answer == "692" && expected != "692") {
                answer += " " + again.Next();
            }
            EXPECT_EQ(answer, expected);
        }
    }
}

}  // namespace
