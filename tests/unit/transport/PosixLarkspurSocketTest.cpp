/*
 * Tests two things about PosixLarkspurSocket on loopback: how long a connect may wait, and the
 * descriptor flags of the handles it creates. FullListener stands in for a server that never
 * completes a handshake. The first test lowers the time limit and runs ConnectServer through
 * std::async, so the test thread can bound its wait; it then checks the thrown text, the saved
 * errno and the failure kind. The second test listens on a kernel-chosen port, connects and
 * accepts, then checks that each descriptor is close-on-exec and blocking.
 */
#include "transport/PosixLarkspurSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "TransportTestSupport.h"

namespace {

// A listener on 127.0.0.1 whose backlog is full: the kernel drops every further connection request, as a server
// that does not answer does, so a connect waits until it gives up.
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Three connects fill the backlog of 0; they are non-blocking, so a handshake the kernel
        // drops does not stall the constructor.
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            fillers_.push_back(filler);
        }
    }
    ~FullListener() {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(PosixLarkspurSocketTest, AConnectThatIsNeverAcceptedGivesUpAtTheTimeLimit) {
    // The default limit is checked first; the test then lowers it to one second, so the attempt
    // ends well within the patience the test allows.
    EXPECT_EQ(PosixLarkspurSocket::kConnectTimeLimit, std::chrono::seconds(30));
    const FullListener server;
    PosixLarkspurSocket socket;
    socket.SetConnectTimeLimit(std::chrono::seconds(1));
    // The connect runs on its own thread, so a connect that hangs shows up as a failed readiness
    // check instead of a stuck test.
    auto attempt = std::async(std::launch::async, [&] {
        try {
            socket.ConnectServer("127.0.0.1", server.Port(), LarkspurSocket::kPlainConnection, 0, "backup server");
        } catch (const std::string& text) {
            return text;
        }
        return std::string("connected");
    });
    // Without a limit the connect would wait for the minutes TCP retries.
    ASSERT_EQ(attempt.wait_for(transport_test::kPatience), std::future_status::ready);
    EXPECT_EQ(attempt.get(), "LK0147: Unable to connect to the server: 'backup server");
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    EXPECT_EQ(socket.GetConnectFailureKind(), 4);
}

TEST(PosixLarkspurSocketTest, AConnectionIsBlockingAndCloseOnExec) {
    PosixLarkspurSocket listener;
    // Port 0 lets the kernel choose a free port; getsockname on the listen socket reads it back
    // for the client.
    listener.Listen(0, "127.0.0.1");
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listener.ListenSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    PosixLarkspurSocket client;
    SocketHandle connected = client.ConnectServer("127.0.0.1", ntohs(bound.sin_port), 0, 0, "");
    std::string peer;
    SocketHandle accepted = listener.AcceptIPv4Connection(peer);
    for (const SocketHandle handle : {connected, accepted, listener.ListenSocket()}) {
        // FD_CLOEXEC is a bit of the descriptor flags (F_GETFD), while O_NONBLOCK is a bit of the
        // file status flags (F_GETFL).
        EXPECT_NE(::fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
    }
    // Both connected handles are closed through the socket objects that created them.
    client.CloseSocket(__FILE__, __LINE__, connected, false, false);
    listener.CloseSocket(__FILE__, __LINE__, accepted, false, false);
}

}  // namespace
