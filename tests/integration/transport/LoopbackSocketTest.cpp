// The POSIX socket and the wrapper over real TCP connections on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

#include "TransportTestSupport.h"
#include "transport/LarkspurThread.h"

namespace {

using transport_test::Frame;
using transport_test::RecordingWrapper;

// Listen(0, ...) lets the kernel choose the port; getsockname reads back which one it took.
int PortOf(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int IntOption(SocketHandle socket, int level, int option) {
    // The value stays -1 if getsockopt fails.
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(socket, level, option, &value, &length);
    return value;
}

timeval TimeOption(SocketHandle socket, int option) {
    // {-1, -1} stays as it is if getsockopt fails, so it cannot be mistaken for a time-out of
    // zero.
    timeval value{-1, -1};
    socklen_t length = sizeof value;
    getsockopt(socket, SOL_SOCKET, option, &value, &length);
    return value;
}

// Returns the text ConnectServer throws, or "connected" when it succeeds; on success the handle is
// closed first, so repeated calls leave no descriptor open.
std::string ConnectFailure(PosixLarkspurSocket& client, int port, const std::string& displayName) {
    try {
        SocketHandle handle = client.ConnectServer("127.0.0.1", port, LarkspurSocket::kPlainConnection, 0, displayName);
        client.CloseSocket(__FILE__, __LINE__, handle, false, false);
    } catch (const std::string& text) {
        return text;
    }
    return "connected";
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    // The kernel picks a free port for the listener, which is closed at once, so the port is left
    // with nothing listening on it.
    PosixLarkspurSocket probe;
    probe.Listen(0, "127.0.0.1");
    const int port = PortOf(probe.ListenSocket());
    probe.CloseListenSocket();
    return port;
}

class LoopbackTest : public ::testing::Test {
protected:
    // Each test gets a listener on a fresh kernel-chosen port of 127.0.0.1.
    void SetUp() override {
        server.Listen(0, "127.0.0.1");
        port = PortOf(server.ListenSocket());
    }
    void TearDown() override {
        // TearDown closes both handles whether or not a test connected or closed them already.
        // CloseSocket on INVALID_SOCKET does nothing, as CloseSocketAlwaysLeavesNoHandleBehind
        // shows.
        client.CloseSocket(__FILE__, __LINE__, clientHandle, false, false);
        server.CloseSocket(__FILE__, __LINE__, serverHandle, false, false);
    }
    void Connect(int mode = LarkspurSocket::kPlainConnection, int interval = 0) {
        // Connecting before accepting works on one thread, because the kernel completes the
        // connection into the listener's backlog and Accept then takes it from there.
        clientHandle = client.ConnectServer("127.0.0.1", port, mode, interval, "Backup-7");
        std::string peer;
        serverHandle = server.AcceptIPv4Connection(peer);
        EXPECT_EQ(peer, "127.0.0.1");
    }

    PosixLarkspurSocket server;
    PosixLarkspurSocket client;
    int port = 0;
    SocketHandle clientHandle = INVALID_SOCKET;
    SocketHandle serverHandle = INVALID_SOCKET;
};

TEST_F(LoopbackTest, ConnectionCarriesDataBothWaysAndClosesInOrder) {
    Connect();
    EXPECT_EQ(server.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(IntOption(clientHandle, SOL_SOCKET, SO_KEEPALIVE), 1);
    for (const SocketHandle handle : {clientHandle, serverHandle}) {
        // ">=" because Linux reports back double the buffer size that was set.
        EXPECT_GE(IntOption(handle, SOL_SOCKET, SO_SNDBUF), PosixLarkspurSocket::kSocketBufferSize);
        EXPECT_GE(IntOption(handle, SOL_SOCKET, SO_RCVBUF), PosixLarkspurSocket::kSocketBufferSize);
        // FD_CLOEXEC keeps these descriptors out of programs started with exec.
        EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
    }

    EXPECT_EQ(client.SendData(clientHandle, "hello", 5), 5);
    int length = 0;
    auto chunk = server.ReceiveAvailable(serverHandle, length);
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::string(chunk.get(), 5), "hello");
    EXPECT_NE(server.GetLastReceiveTime(), 0);

    // A large send arrives whole, through the caller's buffer.
    std::string data(300000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // i * 31 cut to a char varies byte to byte, so lost, doubled or reordered data changes the
        // result.
        data[i] = static_cast<char>(i * 31);
    }
    // 300000 bytes may be more than the socket buffers hold, so the send can block until the
    // client reads; it runs on its own thread while this one drains.
    std::thread sender([&] { EXPECT_EQ(server.SendData(serverHandle, data.data(), 300000), 300000); });
    std::string received;
    std::vector<char> buffer(50000);
    while (received.size() < data.size()) {
        const int n = client.Receive(clientHandle, buffer.data(), static_cast<int>(buffer.size()), false);
        ASSERT_GT(n, 0);
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    sender.join();
    EXPECT_EQ(received, data);

    client.CloseSocket(__FILE__, __LINE__, clientHandle, false, false);
    EXPECT_EQ(clientHandle, INVALID_SOCKET);
    chunk = server.ReceiveAvailable(serverHandle, length);
    // After the client closes, a length of 0 is how ReceiveAvailable reports the orderly end of
    // the stream.
    EXPECT_EQ(length, 0);
    // A send to a peer that has gone is an error, not a signal that ends the process.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int result = 0;
    // The first sends after the peer closes can still be taken by the kernel until the peer's
    // reset arrives, so up to ten attempts are allowed before an error is required.
    for (int i = 0; i < 10 && result >= 0; ++i) {
        result = server.SendData(serverHandle, "x", 1);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(server.GetLastError(), EPIPE);
}

TEST_F(LoopbackTest, ReceiveAvailableBufferFollowsWhatIsWaiting) {
    struct Case {
        long waiting;
        int size;
    } const cases[] = {{0, 7207}, {-1, 7207}, {1, 1}, {7207, 7207}, {65536, 65536}, {65537, 7200}, {70000, 7200}};
    for (const auto& c : cases) {
        EXPECT_EQ(PosixLarkspurSocket::ReceiveBufferSize(c.waiting), c.size) << c.waiting;
    }

    Connect();
    const std::string data(70000, 'w');
    ASSERT_EQ(client.SendData(clientHandle, data.data(), 70000), 70000);
    // Waits until FIONREAD shows all 70000 bytes queued, so the first ReceiveAvailable takes the
    // above-65536 path.
    ASSERT_TRUE(transport_test::WaitFor([&] {
        int waiting = 0;
        return ioctl(serverHandle, FIONREAD, &waiting) == 0 && waiting == 70000;
    }));
    int length = 0;
    server.ReceiveAvailable(serverHandle, length);
    EXPECT_EQ(length, 7200);
    server.ReceiveAvailable(serverHandle, length);
    // The first call took 7200 bytes. The 62800 left are at most 65536, so the second call takes
    // all of them at once.
    EXPECT_EQ(length, 70000 - 7200);
}

TEST_F(LoopbackTest, TimeOutsAreSetAndRemoved) {
    Connect();
    client.SetReceiveTimeout(clientHandle, 7);
    EXPECT_EQ(TimeOption(clientHandle, SO_RCVTIMEO).tv_sec, 7);
    client.SetSendTimeout(clientHandle, 3);
    EXPECT_EQ(TimeOption(clientHandle, SO_SNDTIMEO).tv_sec, 3);

    // A receive time-out ends a receive on a quiet connection with an error.
    client.SetReceiveTimeout(clientHandle, 1);
    char byte = 0;
    // With the 1-second time-out and nothing sent, Receive gives -1 and records EAGAIN.
    EXPECT_EQ(client.Receive(clientHandle, &byte, 1, false), -1);
    EXPECT_EQ(client.GetLastError(), EAGAIN);

    // A time-out of 0 removes it; both fields of the option read back as zero.
    client.SetReceiveTimeout(clientHandle, 0);
    const timeval none = TimeOption(clientHandle, SO_RCVTIMEO);
    EXPECT_EQ(none.tv_sec, 0);
    EXPECT_EQ(none.tv_usec, 0);

    try {
        // 1000000 is not an open descriptor, so setsockopt fails and the text thrown ends with the
        // system's message for EBADF.
        client.SetReceiveTimeout(1000000, 5);
        ADD_FAILURE() << "no exception";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "LK0148: Failed to set receive time out. Bad file descriptor");
    }
    try {
        client.SetSendTimeout(1000000, 5);
        ADD_FAILURE() << "no exception";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "LK0149: Failed to set send time out. Bad file descriptor");
    }
}

TEST_F(LoopbackTest, CloseSocketAlwaysLeavesNoHandleBehind) {
    SocketHandle invalid = INVALID_SOCKET;
    // Closing INVALID_SOCKET is a no-op that leaves the last error at 0.
    client.CloseSocket(__FILE__, __LINE__, invalid, false, false);
    EXPECT_EQ(invalid, INVALID_SOCKET);
    EXPECT_EQ(client.GetLastError(), 0);

    SocketHandle notOpen = 1000000;
    // Even when close fails on a descriptor that is not open, the handle is still reset to
    // INVALID_SOCKET.
    client.CloseSocket(__FILE__, __LINE__, notOpen, false, false);
    EXPECT_EQ(notOpen, INVALID_SOCKET);

    Connect();
    SocketHandle handle = clientHandle;
    client.CloseSocket(__FILE__, __LINE__, clientHandle, false, false);
    EXPECT_EQ(clientHandle, INVALID_SOCKET);
    EXPECT_EQ(fcntl(handle, F_GETFD), -1);  // really closed
}

TEST(LoopbackFailureTest, ConnectFailureNamesTheServer) {
    const int port = ClosedPort();
    PosixLarkspurSocket client;
    struct Case {
        std::string displayName;
        std::string named;
    } const cases[] = {{"Backup-7", "Backup-7"}, {"(local)", "127.0.0.1"}, {"", "127.0.0.1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectFailure(client, port, c.displayName), "LK0147: Unable to connect to the server: '" + c.named);
        // A refused connection is reported as failure kind 4 with ECONNREFUSED.
        EXPECT_EQ(client.GetConnectFailureKind(), 4);
        EXPECT_EQ(client.GetLastError(), ECONNREFUSED);
    }
    // ProbeConnection takes the address in network byte order and gives -1 for the closed port and
    // 0 for a listening one.
    EXPECT_EQ(client.ProbeConnection(htonl(INADDR_LOOPBACK), port), -1);

    PosixLarkspurSocket server;
    // Even with an empty address, the listener is reachable on loopback, as the probe below needs.
    server.Listen(0, "");
    EXPECT_EQ(client.ProbeConnection(htonl(INADDR_LOOPBACK), PortOf(server.ListenSocket())), 0);
}

TEST(LoopbackFailureTest, ListenAndAcceptFailures) {
    PosixLarkspurSocket first;
    first.Listen(0, "127.0.0.1");
    const int port = PortOf(first.ListenSocket());
    struct Case {
        int port;
        std::string address;
        std::string text;
    } const cases[] = {
        {port, "127.0.0.1", "LK0141: Bind socket error. Address already in use"},
        {0, "300.1.1.1", "LK0141: Bind socket error. Invalid argument"},
    };
    for (const auto& c : cases) {
        PosixLarkspurSocket second;
        try {
            second.Listen(c.port, c.address);
            ADD_FAILURE() << c.address << " accepted";
        } catch (const std::string& text) {
            EXPECT_EQ(text, c.text);
        }
        // A failed Listen leaves no listening socket behind.
        EXPECT_EQ(second.ListenSocket(), INVALID_SOCKET);
    }

    // The closer thread closes the listener 200 ms into the blocking Accept. The test expects
    // Accept then to throw LK0143, and checks only that prefix, not the system text after it.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.CloseListenSocket();
    });
    std::string peer;
    try {
        first.AcceptIPv4Connection(peer);
        ADD_FAILURE() << "accepted";
    } catch (const std::string& text) {
        EXPECT_EQ(text.rfind("LK0143: Connection is aborted during backup. There might be a problem with network "
                             "connectivity or the client might have stopped. ",
                             0),
                  0u)
            << text;
    }
    closer.join();
}

TEST_F(LoopbackTest, KeepAliveModeSendsKeepAlivesUntilClosed) {
    const int before = RunningThreadCount();
    // Keep-alive mode with interval 1 starts a thread in the client, which the thread count taken
    // before lets the test see end.
    Connect(LarkspurSocket::kKeepAliveConnection, 1);
    EXPECT_TRUE(client.IsKeepAliveEnabled());
    // These 14 bytes reach the server without the test sending anything, so they come from the
    // keep-alive thread.
    EXPECT_EQ(transport_test::ReadBytes(serverHandle, 14), "00039990003999");
    client.CloseSocket(__FILE__, __LINE__, clientHandle, false, false);
    EXPECT_FALSE(client.IsKeepAliveEnabled());
    // Closing the socket turns keep-alive off and must also end its thread.
    EXPECT_TRUE(transport_test::WaitFor([&] { return RunningThreadCount() == before; }));
}

TEST_F(LoopbackTest, WrapperExchangesMessagesWithAServer) {
    std::string stream;
    for (int i = 0; i < 30; ++i) {
        // Body lengths are i * 331 % 7200 + 1, spread from 1 to 7200 bytes, and each message is
        // followed by a "999" frame.
        stream += Frame("106" + std::string(static_cast<std::size_t>(i * 331 % 7200 + 1), 'm')) + Frame("999");
    }
    std::thread serverSide([&] {
        std::string peer;
        serverHandle = server.AcceptIPv4Connection(peer);
        // The message sent is 9 bytes ("R20" plus "token!"), read here as 13 with its 4-byte
        // prefix "0009", matching the 13 SendCodedMessage returns.
        EXPECT_EQ(transport_test::ReadBytes(serverHandle, 13), "0009R20token!");
        // Sending in 4099-byte pieces splits frames across reads, so the wrapper must reassemble
        // them.
        for (std::size_t offset = 0; offset < stream.size(); offset += 4099) {
            const std::string piece = stream.substr(offset, 4099);
            server.SendData(serverHandle, piece.data(), static_cast<int>(piece.size()));
        }
        server.CloseSocket(__FILE__, __LINE__, serverHandle, false, false);
    });
    RecordingWrapper wrapper;
    ASSERT_TRUE(wrapper.EstablishConnection("127.0.0.1", port, LarkspurSocket::kPlainConnection, 0));
    EXPECT_EQ(wrapper.serverAddress, "127.0.0.1");
    EXPECT_NE(wrapper.connectedAt, 0);
    EXPECT_EQ(wrapper.SendCodedMessage("R20", "token!"), 13);
    // ReceiveData is expected to report true once the stream, which ends with the server closing,
    // has been read.
    EXPECT_TRUE(wrapper.ReceiveData());
    serverSide.join();
    ASSERT_EQ(wrapper.messages.size(), 30u);
    // For i = 29: 29 * 331 = 9599, and 9599 % 7200 = 2399. That gives 2400 'm's plus "106", 2403
    // bytes. Only the 30 "106" messages are recorded, not the "999" frames.
    EXPECT_EQ(wrapper.messages[29].size(), static_cast<std::size_t>(29 * 331 % 7200 + 4));

    RecordingWrapper refused;
    // A refused connection makes EstablishConnection return false rather than throw, and leaves
    // the socket uninitialized.
    EXPECT_FALSE(refused.EstablishConnection("127.0.0.1", ClosedPort(), LarkspurSocket::kPlainConnection, 0));
    EXPECT_FALSE(refused.isSocketInitialized);
}

}  // namespace
