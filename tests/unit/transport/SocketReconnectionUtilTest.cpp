// The reconnection coordinator against a server of the test on 127.0.0.1 that answers reconnect requests as each
// test scripts it: one reconnection for concurrent callers, the window, attempts that fail, the refusals that
// need no network, and the receive loop carrying on across a reset.
#include "transport/SocketReconnectionUtil.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include "TransportTestSupport.h"
#include "transport/MessageFraming.h"

namespace {

using transport_test::Frame;
using transport_test::ReadBytes;
using transport_test::WaitFor;
using transport_test::WriteAll;

// A window of 2 seconds (the acknowledgement waits shrink with it) ends a silent server's test in seconds.
const bool kShortWindow = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", "2", 1), true);

constexpr const char* kSessionKey = "5e1f0c2a-session";

// What the server does with the n-th reconnection (the first connection is the client's original one).
enum class Answer { Ack, Close, Silent };

// Accepts connections; on every connection after the first it reads the reconnect request, keeps its payload and
// answers as scripted (the last answer of the script repeats). Closing the connections ends them with a reset.
class ReconnectServer {
public:
    explicit ReconnectServer(std::vector<Answer> script) : script_(std::move(script)) {
        listener_.Listen(0, "127.0.0.1");
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(listener_.ListenSocket(), reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~ReconnectServer() {
        listener_.CloseListenSocket();
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (int fd : connections_) {
            ResetAndClose(fd);
        }
    }
    int Port() const { return port_; }
    int Connections() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(connections_.size());
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The connection accepted n-th (0: the original one).
    int Connection(int n) {
        std::lock_guard lock(mutex_);
        return connections_.at(static_cast<std::size_t>(n));
    }
    // Ends the n-th connection with a reset, as a dropped link does.
    void Reset(int n) { ResetAndClose(Connection(n)); }

private:
    static void ResetAndClose(int fd) {
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        shutdown(fd, SHUT_RD);
        close(fd);
    }
    void AcceptLoop() {
        for (;;) {
            std::string peer;
            int fd = -1;
            try {
                fd = listener_.AcceptIPv4Connection(peer);
            } catch (const std::string&) {
                return;  // the listener was closed
            }
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                index = connections_.size();
            }
            if (index == 0) {
                std::lock_guard lock(mutex_);
                connections_.push_back(fd);
                continue;
            }
            // "0019" + "69A" + key.
            const std::string request = ReadBytes(fd, 4 + 3 + std::string(kSessionKey).size());
            const Answer answer = script_[std::min(index - 1, script_.size() - 1)];
            // Counted before it is answered: a client that has its answer finds the connection counted.
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                // A closed connection keeps a placeholder, so that the numbering of connections stays.
                connections_.push_back(answer == Answer::Close ? dup(STDIN_FILENO) : fd);
            }
            if (answer == Answer::Ack) {
                // Cut inside the length field: the client must put the acknowledgement together.
                const std::string ack = Frame("692");
                WriteAll(fd, ack.substr(0, 2));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                WriteAll(fd, ack.substr(2));
            }
            if (answer == Answer::Close) {
                close(fd);
            }
        }
    }

    std::vector<Answer> script_;
    PosixLarkspurSocket listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::string> requests_;
    std::thread acceptor_;
};

// A wrapper whose message handling passes the reconnect acknowledgement to its coordinator.
class AckingWrapper : public SocketWrapper {
public:
    void ProcessBuffer(const char* message, int length) override {
        std::string text(message, static_cast<std::size_t>(length));
        if (text == framing::kReconnectAckCode) {
            coordinator->AcknowledgementReceived();
        }
        std::lock_guard lock(mutex);
        messages.push_back(std::move(text));
    }
    SocketReconnectionUtil* coordinator = nullptr;
    std::mutex mutex;
    std::vector<std::string> messages;
};

class SocketReconnectionUtilTest : public ::testing::Test {
protected:
    void Connect(ReconnectServer& server, const std::string& sessionKey = kSessionKey) {
        ASSERT_TRUE(wrapper.EstablishConnection("127.0.0.1", server.Port(), 0, 0));
        ASSERT_TRUE(WaitFor([&] { return server.Connections() == 1; }));
        auto coordinator = std::make_unique<SocketReconnectionUtil>();
        coordinator->Initialize(wrapper.remoteSocket, "127.0.0.1", server.Port(), &wrapper);
        wrapper.coordinator = coordinator.get();
        wrapper.reconnectionUtil = std::move(coordinator);
        wrapper.reconnectionRole = SocketWrapper::kReconnectActively;
        wrapper.statusBlock = std::make_shared<SocketStatusBlock>();
        wrapper.SetStatus(SocketWrapper::kStatusConnected, 1);
        wrapper.SetSessionKey(sessionKey);
    }
    SocketReconnectionUtil& Coordinator() { return *wrapper.coordinator; }
    // Whether a message sent through the wrapper reaches the server's n-th connection.
    bool SendReaches(ReconnectServer& server, int n) {
        // The server records a connection once it has answered on it.
        EXPECT_TRUE(WaitFor([&] { return server.Connections() > n; }));
        wrapper.SendCodedMessage("R31", "");
        return ReadBytes(server.Connection(n), 7) == "0003R31";
    }

    AckingWrapper wrapper;
};

TEST_F(SocketReconnectionUtilTest, ConcurrentCallersShareOneReconnection) {
    ReconnectServer server({Answer::Ack});
    Connect(server);
    std::latch start(2);
    std::atomic<int> succeeded{0};
    const auto caller = [&] {
        start.arrive_and_wait();
        succeeded += Coordinator().CheckAndReconnect() ? 1 : 0;
    };
    std::thread first(caller);
    std::thread second(caller);
    first.join();
    second.join();

    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(Coordinator().SocketReconnectionCount(), 1);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], Frame(std::string("69A") + kSessionKey));
    EXPECT_TRUE(SendReaches(server, 1));
}

TEST_F(SocketReconnectionUtilTest, FourthAttemptReconnects) {
    ReconnectServer server({Answer::Close, Answer::Close, Answer::Close, Answer::Ack});
    Connect(server);
    EXPECT_TRUE(Coordinator().CheckAndReconnect());
    EXPECT_EQ(Coordinator().ProgressMessage(), "Reconnected after 4 number of attempts");
    EXPECT_EQ(Coordinator().TotalAttempts(), 4);
    EXPECT_EQ(Coordinator().SocketCreationFailures(), 3);
    EXPECT_EQ(Coordinator().ReconnectionStatus(), SocketReconnectionUtil::kIdle);
    EXPECT_TRUE(SendReaches(server, 4));
}

TEST_F(SocketReconnectionUtilTest, SilentServerFailsForGoodAfterTheWindow) {
    ReconnectServer server({Answer::Silent});
    Connect(server);
    EXPECT_FALSE(Coordinator().CheckAndReconnect());
    EXPECT_EQ(Coordinator().ReconnectionStatus(), SocketReconnectionUtil::kFailedForGood);
    EXPECT_EQ(Coordinator().ProgressMessage().rfind("All attempts to reconnect failed : Attempts made - ", 0), 0u);
    EXPECT_GE(server.Requests().size(), 1u);
    EXPECT_FALSE(wrapper.isSocketInitialized);

    // Failed for good: later calls answer at once and nothing reaches the server.
    const int connections = server.Connections();
    EXPECT_FALSE(Coordinator().CheckAndReconnect());
    EXPECT_EQ(Coordinator().SocketReconnectionFailureAttempts(), 2);
    for (int n = 1; n < connections; ++n) {
        EXPECT_EQ(ReadBytes(server.Connection(n), 1), "") << "connection " << n;
    }
    EXPECT_EQ(server.Connections(), connections);
}

TEST_F(SocketReconnectionUtilTest, NothingToResumeFailsWithoutAttempts) {
    struct Case {
        const char* name;
        std::string sessionKey;
        std::function<void(SocketWrapper&)> prepare;
    } const cases[] = {
        {"lost before the session was authorized", "", [](SocketWrapper&) {}},
        {"stop requested", kSessionKey, [](SocketWrapper& w) { w.stopRequested = true; }},
        {"the owner cancelled", kSessionKey,
         [](SocketWrapper& w) { w.cancelRequest = std::make_shared<std::atomic<bool>>(true); }},
        {"reconnection switched off at the end of the restore", kSessionKey,
         [](SocketWrapper& w) { w.isReconnectionEnabled = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wrapper.CloseSockets();
        ReconnectServer server({Answer::Ack});
        Connect(server, c.sessionKey);
        c.prepare(wrapper);
        EXPECT_FALSE(Coordinator().CheckAndReconnect());
        EXPECT_EQ(Coordinator().ReconnectionStatus(), SocketReconnectionUtil::kFailedForGood);
        EXPECT_EQ(server.Connections(), 1);
        wrapper.stopRequested = false;
        wrapper.isReconnectionEnabled = true;
        wrapper.cancelRequest.reset();
        wrapper.reconnectionUtil.reset();
    }
}

TEST_F(SocketReconnectionUtilTest, AStopDuringAnAttemptEndsTheReconnection) {
    struct Case {
        const char* name;
        std::function<void(SocketWrapper&)> stop;
    } const cases[] = {
        {"stop requested", [](SocketWrapper& w) { w.stopRequested = true; }},
        {"reconnection switched off at the end of the restore",
         [](SocketWrapper& w) { w.isReconnectionEnabled = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wrapper.CloseSockets();
        ReconnectServer server({Answer::Silent});
        Connect(server);
        bool reconnected = true;
        std::thread caller([&] { reconnected = Coordinator().CheckAndReconnect(); });
        ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }));
        c.stop(wrapper);
        // Nothing is sent while the reconnection runs; with reconnection off the send fails at once.
        EXPECT_THROW(wrapper.SendCodedMessage("R31", ""), std::string);
        caller.join();
        EXPECT_FALSE(reconnected);
        // The window would have left time for more attempts.
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(ReadBytes(server.Connection(1), 1), "");
        wrapper.stopRequested = false;
        wrapper.isReconnectionEnabled = true;
        wrapper.reconnectionUtil.reset();
    }
}

TEST_F(SocketReconnectionUtilTest, WindowStartsAgainOnlyAfterProgress) {
    for (const bool progressed : {false, true}) {
        SCOPED_TRACE(progressed ? "blocks written since the reconnection" : "nothing written");
        wrapper.CloseSockets();
        ReconnectServer server({Answer::Ack});
        Connect(server);
        ASSERT_TRUE(Coordinator().CheckAndReconnect());
        if (progressed) {
            Coordinator().NoteProgress(524288);
        }
        // Past the first window.
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        EXPECT_EQ(Coordinator().CheckAndReconnect(), progressed);
        EXPECT_EQ(server.Connections(), progressed ? 3 : 2);
        wrapper.reconnectionUtil.reset();
    }
}

TEST_F(SocketReconnectionUtilTest, ReceiveLoopGoesOnAcrossAReset) {
    ReconnectServer server({Answer::Ack});
    Connect(server);
    std::thread receiver([&] {
        try {
            wrapper.ReceiveData();
        } catch (const std::string&) {
            // The loss that ends the test is not repaired: the wrapper is being stopped.
        }
    });
    // Half a message on the old connection is abandoned with it.
    WriteAll(server.Connection(0), Frame("C86") + "0010C87");
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(wrapper.mutex);
        return !wrapper.messages.empty();
    }));
    server.Reset(0);
    ASSERT_TRUE(WaitFor([&] { return server.Connections() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return wrapper.m_IsSocketReconnected.load(); }));
    WriteAll(server.Connection(1), Frame("C87"));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(wrapper.mutex);
        return wrapper.messages.size() == 3;
    }));
    wrapper.stopRequested = true;
    server.Reset(1);
    receiver.join();
    EXPECT_EQ(wrapper.messages, (std::vector<std::string>{"C86", "692", "C87"}));
}

}  // namespace
