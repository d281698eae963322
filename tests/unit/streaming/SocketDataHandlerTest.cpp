#include "streaming/SocketDataHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "streaming/SessionMessages.h"
#include "streaming/SocketLibraryWrapper.h"
#include "transport/LarkspurThread.h"
#include "transport/PosixLarkspurSocket.h"

namespace {

// A response that does not come ends a test in seconds instead of the production 300.
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", "2", 1), true);

// A channel connected to a listener on 127.0.0.1 that never sends: the tests hand the handler its frames
// directly, as its receive loop would.
class SocketDataHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_.Listen(0, "127.0.0.1");
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ASSERT_EQ(::getsockname(listener_.ListenSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        ASSERT_TRUE(channel_.ConnectServer("127.0.0.1", std::to_string(ntohs(bound.sin_port))));
        std::string peer;
        server_ = listener_.AcceptIPv4Connection(peer);
        handler_ = channel_.DataHandler();
    }
    void TearDown() override {
        channel_.StopDataHandler();
        listener_.CloseSocket(__FILE__, __LINE__, server_, false, false);
        listener_.CloseListenSocket();
        // The receive thread destroys the handler; the next test (or the end of the process) waits for it.
        for (int i = 0; i < 400 && RunningThreadCount() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Frame(const std::string& code, const std::string& body = "") {
        const std::string message = code + body;
        handler_->ProcessBuffer(message.data(), static_cast<int>(message.size()));
    }
    std::vector<std::uint8_t> TakeBlock() {
        std::vector<std::uint8_t> block(StreamQueue::kSlotSize);
        std::int32_t length = -1;
        EXPECT_TRUE(handler_->GetDataFromQueue(block.data(), length));
        block.resize(static_cast<std::size_t>(length));
        return block;
    }

    // One frame the channel sent, as the server reads it.
    std::string ReadFrame() {
        std::string frame(64, '\0');
        const ssize_t n = ::recv(server_, frame.data(), frame.size(), 0);
        frame.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return frame;
    }
    bool AnythingArrives() {
        pollfd entry{server_, POLLIN, 0};
        return ::poll(&entry, 1, 200) > 0;
    }

    PosixLarkspurSocket listener_;
    SocketHandle server_ = INVALID_SOCKET;
    SocketLibraryWrapper channel_;
    SocketDataHandler* handler_ = nullptr;
};

TEST_F(SocketDataHandlerTest, ATextResponseIsReassembledWhateverTheChunks) {
    Frame("106", "stray");  // before any response or block: ignored
    Frame("C86");
    Frame("106", "R");
    Frame("106", std::string("2") + '\0' + "dropped after the NUL");
    Frame("692");  // the reconnection acknowledgement changes nothing here
    Frame("106", "1<TolvikQuarn/>");
    Frame("C87");
    std::string text;
    std::string code;
    channel_.ReceiveResponse(text, code);
    EXPECT_EQ(code, "R21");
    EXPECT_EQ(text, "<TolvikQuarn/>");
}

TEST_F(SocketDataHandlerTest, DataBlocksBecomeQueueEntriesOfTheirLength) {
    Frame("B82");
    Frame("106", std::string(7200, 'a'));
    Frame("106", std::string(5, 'b'));
    Frame("B83");
    Frame("B82");
    Frame("106", "second");
    // A response slot cleared while a block is assembled keeps the block whole.
    handler_->ClearResponse();
    Frame("106", "!");
    Frame("B83");
    EXPECT_EQ(TakeBlock().size(), 7205u);
    const std::vector<std::uint8_t> second = TakeBlock();
    EXPECT_EQ(std::string(second.begin(), second.end()), "second!");
}

TEST_F(SocketDataHandlerTest, BlocksAreLentWhereTheyWereAssembled) {
    Frame("B83");  // no block open: nothing is queued
    Frame("B82");
    Frame("106", "lent");
    Frame("B83");
    // A block cut short (by a lost connection) is assembled again from its next "B82".
    Frame("B82");
    Frame("106", "cut");
    Frame("B82");
    Frame("106", "whole");
    Frame("B83");
    for (const std::string expected : {"lent", "whole"}) {
        StreamQueue::Lease block;
        ASSERT_TRUE(handler_->TakeDataFromQueue(block));
        ASSERT_TRUE(block);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data()), static_cast<std::size_t>(block.Length())),
                  expected);
    }
}

TEST_F(SocketDataHandlerTest, ABlockLargerThanAQueueSlotIsAProtocolError) {
    Frame("B82");
    const std::string chunk(7200, 'x');
    EXPECT_THROW(
        {
            for (std::size_t sent = 0; sent <= StreamQueue::kSlotSize; sent += chunk.size()) {
                Frame("106", chunk);
            }
        },
        std::string);
}

TEST_F(SocketDataHandlerTest, AnEndlessTextResponseIsAProtocolError) {
    Frame("C86");
    const std::string chunk(7200, 'x');
    std::size_t taken = 0;
    try {
        for (; taken <= SocketDataHandler::kMaxResponseText; taken += chunk.size()) {
            Frame("106", chunk);
        }
        FAIL() << "more than 16 MiB of response text taken";
    } catch (const std::string& text) {
        EXPECT_EQ(text, kResponseTooLargeText);
    }
    EXPECT_LE(taken, SocketDataHandler::kMaxResponseText);
    EXPECT_GT(taken + chunk.size(), SocketDataHandler::kMaxResponseText);
    EXPECT_EQ(handler_->ProtocolError(), kResponseTooLargeText);
}

TEST_F(SocketDataHandlerTest, ARequestIsAnsweredOnlyByWhatArrivesAfterIt) {
    // An answer nobody asked for (a late one) is in the slot when the next request goes out.
    Frame("C86");
    Frame("106", "R24<TolvikQuarn/>");
    Frame("C87");
    channel_.SendthePacket("R23", "");
    EXPECT_EQ(ReadFrame(), "0003R23");
    std::string text = "stale";
    std::string code = "stale";
    EXPECT_FALSE(channel_.ReceiveResponse(text, code));
    EXPECT_EQ(text, "");
    EXPECT_EQ(code, "");
    // The wait has ended without an answer: the channel is broken and sends nothing more, so that the answer
    // when it comes is never taken for the answer to another request.
    EXPECT_EQ(channel_.FailureText(), "The backup server did not answer.");
    EXPECT_THROW(channel_.SendthePacket("R31", ""), std::string);
    Frame("C86");
    Frame("106", "R24<TolvikQuarn/>");
    Frame("C87");
    EXPECT_THROW(channel_.SendthePacket("R23", ""), std::string);
    EXPECT_FALSE(AnythingArrives());
}

TEST_F(SocketDataHandlerTest, NoSocketOfTheChannelIsInheritedByAProgramTheConsoleStarts) {
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
            continue;
        }
        ++sockets;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket descriptor " << fd;
    }
    // The listener, the accepted end, the connection and the handler's second descriptor of it.
    EXPECT_GE(sockets, 4);
}

TEST_F(SocketDataHandlerTest, WaitsEndWhenNothingComes) {
    // No response within the limit: the slot stays empty.
    EXPECT_FALSE(handler_->WaitForResponse(std::chrono::seconds(1)));
    // A re-established socket ends the wait for a block without data.
    handler_->m_IsSocketReconnected = true;
    std::vector<std::uint8_t> block(StreamQueue::kSlotSize);
    std::int32_t length = -1;
    EXPECT_TRUE(handler_->GetDataFromQueue(block.data(), length));
    EXPECT_EQ(length, 0);
    handler_->ClearSocketReconnected();
    // The server ends the connection: the wait for a block fails at once.
    listener_.CloseSocket(__FILE__, __LINE__, server_, false, false);
    EXPECT_FALSE(handler_->GetDataFromQueue(block.data(), length));
    EXPECT_FALSE(handler_->IsConnectionUp());
}

}  // namespace
