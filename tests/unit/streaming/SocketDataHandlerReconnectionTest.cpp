// The data handler's connection re-established after a reset, against a server of the test on 127.0.0.1: the
// half-received block is abandoned, the wait for a block outlasts a reconnection longer than the stream wait
// limit, a stop request ends the new connection, and the restore log keeps the session identifier out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "streaming/RestoreLog.h"
#include "streaming/SocketDataHandler.h"
#include "streaming/SocketLibraryWrapper.h"
#include "support/TempDir.h"
#include "transport/LarkspurThread.h"
#include "unit/transport/TransportTestSupport.h"

namespace {

using transport_test::Frame;
using transport_test::ReadBytes;
using transport_test::WaitFor;
using transport_test::WriteAll;

// Blocks are waited for 2 seconds, and the reconnection window is as long; a silent reconnect attempt takes 0.8
// seconds of it.
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", "2", 1), true);

constexpr const char* kSessionKey = "9d2b7c41-77e0-session";

void ResetAndClose(int fd) {
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SocketDataHandlerReconnectionTest, ResumesOnANewConnectionAfterAReset) {
    TempDir logDir("resurgo-reconnect-log");
    ConfigureRestoreLog(logDir.Path().string());
    PosixLarkspurSocket listener;
    listener.Listen(0, "127.0.0.1");
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener.ListenSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    auto channel = std::make_unique<SocketLibraryWrapper>();
    ASSERT_TRUE(channel->ConnectServer("127.0.0.1", std::to_string(ntohs(bound.sin_port))));
    std::string peer;
    const int original = listener.AcceptIPv4Connection(peer);
    SocketDataHandler* handler = channel->DataHandler();
    handler->SetSessionKey(kSessionKey);
    const std::string request = Frame(std::string("69A") + kSessionKey);

    // Half a block, then the link drops.
    WriteAll(original, Frame("B82") + Frame("106" + std::string(100, 'h')));
    std::vector<std::uint8_t> block(StreamQueue::kSlotSize);
    std::int32_t blockLength = -1;
    bool taken = false;
    std::thread taker([&] { taken = handler->GetDataFromQueue(block.data(), blockLength); });
    // With what the reconnection takes, longer than a block is waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ResetAndClose(original);

    // The first attempt meets a server that does not answer; the second is acknowledged.
    const int silent = listener.AcceptIPv4Connection(peer);
    EXPECT_EQ(ReadBytes(silent, request.size()), request);
    EXPECT_EQ(ReadBytes(silent, 1), "");  // the client gives up on it
    close(silent);
    const int resumed = listener.AcceptIPv4Connection(peer);
    EXPECT_EQ(ReadBytes(resumed, request.size()), request);
    WriteAll(resumed, Frame("692"));

    taker.join();
    EXPECT_TRUE(taken) << "the wait for a block ran out while the connection was re-established";
    EXPECT_EQ(blockLength, 0);
    EXPECT_TRUE(handler->IsSocketReconnected());
    handler->ClearSocketReconnected();

    WriteAll(resumed, Frame("B82") + Frame("106whole block") + Frame("B83"));
    ASSERT_TRUE(handler->GetDataFromQueue(block.data(), blockLength));
    EXPECT_EQ(std::string(block.begin(), block.begin() + blockLength), "whole block");

    // The stop request reaches the new connection.
    channel.reset();
    EXPECT_EQ(ReadBytes(resumed, 1), "");
    close(resumed);
    listener.CloseListenSocket();
    EXPECT_TRUE(WaitFor([] { return RunningThreadCount() == 0; }));

    const std::string log = ReadFile(logDir.Path() / kRestoreLogFileName);
    EXPECT_NE(log.find("Reconnected after 2 number of attempts"), std::string::npos) << log;
    EXPECT_NE(log.find("Got the Reconnected Ack"), std::string::npos);
    EXPECT_EQ(log.find(kSessionKey), std::string::npos);
}

}  // namespace
