// The keep-alive thread of a socket in keep-alive mode, on a socket pair of this process.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "TransportTestSupport.h"
#include "transport/LarkspurThread.h"
#include "transport/MessageFraming.h"
#include "transport/SocketReconnectionContext.h"

namespace {

using Clock = std::chrono::steady_clock;
using transport_test::AnythingArrives;
using transport_test::ReadBytes;
using transport_test::SocketPair;

// Notes when each keep-alive leaves.
class RecordingSocket : public PosixLarkspurSocket {
public:
    int SendData(SocketHandle socket, const char* buffer, int length) override {
        if (std::string_view(buffer, static_cast<std::size_t>(length)) == framing::kKeepAliveMessage) {
            std::lock_guard guard(mutex_);
            keepAliveTimes_.push_back(Clock::now());
        }
        return PosixLarkspurSocket::SendData(socket, buffer, length);
    }
    std::vector<Clock::time_point> KeepAliveTimes() {
        std::lock_guard guard(mutex_);
        return keepAliveTimes_;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> keepAliveTimes_;
};

class KeepAliveTest : public ::testing::Test {
protected:
    void SetUp() override { threadsBefore_ = RunningThreadCount(); }
    // Ends the keep-alive and waits until its thread is gone, so that the socket can go.
    void StopAndWait() {
        socket.StopKeepAlive(false);
        EXPECT_TRUE(transport_test::WaitFor([&] { return RunningThreadCount() == threadsBefore_; }));
        EXPECT_FALSE(socket.IsKeepAliveEnabled());
    }

    SocketPair pair;
    RecordingSocket socket;
    int threadsBefore_ = 0;
};

TEST_F(KeepAliveTest, KeepAlivesFillOnlyIdleIntervalsAndNeverInterruptASend) {
    const int interval = 2;
    socket.StartKeepAlive(pair.local, interval);
    EXPECT_TRUE(socket.IsKeepAliveEnabled());

    // Traffic more often than the interval: no keep-alive is needed.
    const std::string data = "0004106x";
    for (auto end = Clock::now() + std::chrono::seconds(3); Clock::now() < end;) {
        ASSERT_EQ(socket.SendData(pair.local, data.data(), 8), 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(socket.KeepAliveTimes().empty());
    ASSERT_TRUE(AnythingArrives(pair.peer, std::chrono::milliseconds(0)));
    const std::string traffic = ReadBytes(pair.peer, 8 * 10);
    for (std::size_t offset = 0; offset < traffic.size(); offset += 8) {
        EXPECT_EQ(traffic.substr(offset, 8), data);
    }

    // Overdue, but a send is under way: the keep-alive waits for it.
    socket.SetSendInProgress(true);
    socket.SetLastSendTime(std::time(nullptr) - 10);
    EXPECT_FALSE(AnythingArrives(pair.peer, std::chrono::milliseconds(1500)));
    socket.SetSendInProgress(false);
    EXPECT_EQ(ReadBytes(pair.peer, 7), "0003999");

    // Idle: one keep-alive per interval. Send times are kept in whole seconds, so consecutive keep-alives are
    // at least interval - 1 seconds apart.
    ASSERT_TRUE(transport_test::WaitFor([&] { return socket.KeepAliveTimes().size() >= 4; }));
    StopAndWait();
    const auto times = socket.KeepAliveTimes();
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], std::chrono::seconds(interval - 1)) << "keep-alive " << i;
    }
    EXPECT_EQ(ReadBytes(pair.peer, 7 * (times.size() - 1)), [&] {
        std::string expected;
        for (std::size_t i = 1; i < times.size(); ++i) {
            expected += "0003999";
        }
        return expected;
    }());
}

// A coordinator that moves the keep-alive to a fresh connection.
class MovingContext : public SocketReconnectionContext {
public:
    MovingContext(PosixLarkspurSocket& socket, int nextHandle) : socket_(socket), nextHandle_(nextHandle) {}
    int GetReconnectionStatus(const std::string& key, std::string& /*newKey*/) override {
        keySeen = key;
        return kReconnectionNeeded;
    }
    void CheckReconnection() override {}
    bool ReestablishConnection(SocketHandle& newSocket, int argument) override {
        argumentSeen = argument;
        newSocket = nextHandle_;
        socket_.ResumeKeepAlive(nextHandle_, "key-2");
        return true;
    }
    void FinishReconnection() override {}
    bool Check(int, bool, int) override { return false; }
    bool Notify(int, int, int) override { return false; }

    std::string keySeen;
    std::atomic<int> argumentSeen{0};

private:
    PosixLarkspurSocket& socket_;
    int nextHandle_;
};

TEST_F(KeepAliveTest, FailedKeepAliveReconnectsThroughTheContext) {
    SocketPair next;
    MovingContext context(socket, next.local);
    socket.StartKeepAlive(pair.local, 1);
    socket.SetReconnectionContext(&context, "key-1", 1, 7);
    pair.ClosePeer();  // the next keep-alive fails
    EXPECT_EQ(ReadBytes(next.peer, 7), "0003999");
    EXPECT_EQ(context.keySeen, "key-1");
    EXPECT_EQ(context.argumentSeen, 7);
    StopAndWait();
}

TEST_F(KeepAliveTest, WithoutAContextAFailedReconnectionEndsTheKeepAlive) {
    socket.StartKeepAlive(pair.local, 1);
    socket.SetReconnectionContext(nullptr, "key-1", 1, 0);
    pair.ClosePeer();
    EXPECT_TRUE(transport_test::WaitFor([&] { return RunningThreadCount() == threadsBefore_; }));
    EXPECT_FALSE(socket.IsKeepAliveEnabled());
}

TEST(KeepAliveLifetimeTest, SocketGoneWhileItsKeepAliveRuns) {
    const int before = RunningThreadCount();
    SocketPair pair;
    {
        PosixLarkspurSocket socket;
        socket.StartKeepAlive(pair.local, 1);
        EXPECT_EQ(ReadBytes(pair.peer, 7), "0003999");
    }
    // The socket waited until its keep-alive let go of it; the thread itself ends right after.
    EXPECT_TRUE(transport_test::WaitFor([&] { return RunningThreadCount() == before; }));
}

}  // namespace
