// Helpers of the transport tests: connected socket pairs, reading with a guard against hanging, a wrapper that
// records the messages it is handed, and building framed streams.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "transport/SocketWrapper.h"

namespace transport_test {

// Generous bound on any wait of a test, so a fault shows as a failure instead of a hang. Never a speed check.
inline constexpr std::chrono::seconds kPatience(30);

// Two connected stream sockets of this process (no network involved).
struct SocketPair {
    SocketPair() {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            std::perror("socketpair");
        }
        local = fds[0];
        peer = fds[1];
    }
    ~SocketPair() {
        ClosePeer();
        if (local >= 0) {
            close(local);
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    void ClosePeer() {
        if (peer >= 0) {
            close(peer);
            peer = -1;
        }
    }
    // Hands the local end over to someone who closes it.
    int ReleaseLocal() {
        const int fd = local;
        local = -1;
        return fd;
    }
    int local;
    int peer;
};

// Reads until `count` bytes arrived, the peer closed, or kPatience passed.
inline std::string ReadBytes(int fd, std::size_t count) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (data.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - data.size()));
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// Whether anything arrives on `fd` within `window`.
inline bool AnythingArrives(int fd, std::chrono::milliseconds window) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(window.count())) > 0;
}

inline void WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Polls `condition` until it holds or kPatience passed.
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One framed message: four-digit length, then the message.
inline std::string Frame(const std::string& message) {
    char field[5];
    std::snprintf(field, sizeof field, "%04zu", message.size());
    return field + message;
}

// Records every message it is handed; throws `failureText` for a message with the code `failingCode`.
class RecordingWrapper : public SocketWrapper {
public:
    void ProcessBuffer(const char* message, int length) override {
        std::string text(message, static_cast<std::size_t>(length));
        if (!failingCode.empty() && text.compare(0, 3, failingCode) == 0) {
            throw failureText;
        }
        messages.push_back(std::move(text));
        // The buffer ends with a zero byte after the message and holds at least a code's three bytes.
        terminated = terminated && message[length] == '\0' && (length >= 3 || message[2] == '\0');
    }
    // Takes over a connected descriptor as if EstablishConnection had made it.
    void Adopt(int fd) {
        remoteSocket = fd;
        isSocketInitialized = true;
    }
    std::vector<std::string> messages;
    std::string failingCode;
    std::string failureText = "handler failure";
    bool terminated = true;
};

}  // namespace transport_test
