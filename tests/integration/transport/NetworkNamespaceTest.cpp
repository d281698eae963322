// Failures that need a network without routes: each test runs on a thread of its own in a network namespace it
// makes for itself, where only the loopback device is up. The namespace ends with the thread.
#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "transport/NetworkUtil.h"
#include "transport/PosixLarkspurSocket.h"

namespace {

// Empty when the namespace is ready, else why it is not.
std::string EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno) +
               " (these tests make a network namespace and must run as root)";
    }
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = control >= 0 && ioctl(control, SIOCSIFFLAGS, &request) == 0;
    const std::string error = up ? std::string() : std::string("cannot bring lo up: ") + std::strerror(errno);
    if (control >= 0) {
        close(control);
    }
    return error;
}

// Runs `body` on a thread inside a fresh network namespace.
void InPrivateNetwork(const std::function<void()>& body) {
    std::string failure;
    std::thread worker([&] {
        failure = EnterPrivateNetwork();
        if (failure.empty()) {
            body();
        }
    });
    worker.join();
    ASSERT_EQ(failure, "");
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr) {
            ++count;
        }
        closedir(directory);
    }
    return count;
}

TEST(NetworkNamespaceTest, UnreachableNetworkIsKindThreeAndNamesTheServer) {
    InPrivateNetwork([] {
        PosixLarkspurSocket client;
        struct Case {
            std::string displayName;
            std::string named;
        } const cases[] = {{"Backup-7", "Backup-7"}, {"(local)", "10.77.0.1"}};
        for (const auto& c : cases) {
            const int descriptors = OpenDescriptors();
            try {
                client.ConnectServer("10.77.0.1", 32004, LarkspurSocket::kPlainConnection, 0, c.displayName);
                ADD_FAILURE() << "connected";
            } catch (const std::string& text) {
                EXPECT_EQ(text, "LK0147: Unable to connect to the server: '" + c.named);
            }
            EXPECT_EQ(client.GetConnectFailureKind(), 3);
            EXPECT_EQ(client.GetLastError(), ENETUNREACH);
            EXPECT_EQ(OpenDescriptors(), descriptors);  // the half-made socket was closed
        }
    });
}

TEST(NetworkNamespaceTest, NameThatCannotBeResolved) {
    InPrivateNetwork([] {
        NetworkUtil resolver;
        try {
            resolver.ResolveHostAddress("backup.invalid");
            ADD_FAILURE() << "resolved";
        } catch (const std::string& text) {
            EXPECT_EQ(text, "LK0145: Unable to get target machine backup.invalid. " + resolver.GetLastErrorText());
            EXPECT_NE(resolver.lastError, 0);
        }
        // Connection set-up passes the same message on and closes its socket.
        PosixLarkspurSocket client;
        const int descriptors = OpenDescriptors();
        try {
            client.ConnectServer("backup.invalid", 32004, LarkspurSocket::kPlainConnection, 0, "Backup-7");
            ADD_FAILURE() << "connected";
        } catch (const std::string& text) {
            EXPECT_EQ(text.rfind("LK0145: Unable to get target machine backup.invalid. ", 0), 0u) << text;
        }
        EXPECT_EQ(OpenDescriptors(), descriptors);
    });
}

}  // namespace
