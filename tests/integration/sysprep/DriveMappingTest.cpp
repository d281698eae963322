// Network drives against a real smbd in the test's own namespaces (SmbServer.h), mapped through the back-end this
// kernel allows (rclone's FUSE client here: the build machines' kernel has no cifs).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "app/DriveLetters.h"
#include "integration/sysprep/SmbServer.h"
#include "platform/MountTable.h"
#include "platform/ProcessRunner.h"
#include "platform/Utf8.h"
#include "streaming/RestoreLog.h"
#include "support/TempDir.h"
#include "sysprep/DriveMapping.h"

namespace drive_test {
namespace {

using namespace std::chrono_literals;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixed seed 42 gives the same bytes on every run, and random content catches a transfer that
// alters or cuts the data.
std::string RandomBytes(std::size_t size) {
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

// Asks for drive Z: with credentials: the fourth field is the user and the fifth the password,
// both converted from the server's UTF-8 constants.
DriveMappingRequest AsUser(const std::wstring& remote, const char* password = kPassword) {
    return {L"Z:", remote, true, Utf8ToWide(kUser), Utf8ToWide(password)};
}

class DriveMappingTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server_.Failure(), ""); }
    // Each letter has its own folder under the server's map root, e.g. 'Z' becomes MapRoot()/Z.
    std::filesystem::path Drive(char letter) const { return server_.MapRoot() / std::string(1, letter); }
    // Reads the current mount table on each call, so the result reflects mounts made or removed
    // since the last call.
    bool Mounted(char letter) const { return MountTable::Current().IsMountPoint(Drive(letter).string()); }

    SmbServer server_;
};

TEST_F(DriveMappingTest, UserDriveCarriesAFileAndStaysWhileBusy) {
    // This thread's records go to the restore log, so that the log can be searched for the password.
    static const TempDir logFolder("resurgo-drive-log");
    ConfigureRestoreLog(logFolder.Path().string());
    ASSERT_EQ(ConnectNetworkDrive(AsUser(L"\\\\127.0.0.1\\priv")), L"");
    // The log must record the connection but never contain the password text.
    const std::string log = ReadFile(logFolder / kRestoreLogFileName);
    EXPECT_NE(log.find("Connecting //127.0.0.1/priv to "), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(MappedNetworkDrives(), std::vector<std::wstring>{L"Z:"});
    // With Z: mapped, the next free letter is expected to be Y.
    EXPECT_EQ(FindFreeDriveLetter(), L'Y');

    // The password is in no command line or environment of any process, while the drive is mapped.
    EXPECT_EQ(ProcessesHolding(kPassword, true), std::vector<pid_t>{});

    // 1 << 20 is 1048576 bytes, one MiB.
    const std::string content = RandomBytes(1 << 20);
    std::ofstream(Drive('Z') / "written.bin", std::ios::binary) << content;
    EXPECT_EQ(ReadFile(Drive('Z') / "written.bin"), content);
    // Reading the file from the share folder on the server side shows the bytes reached the server
    // and not just the client.
    EXPECT_EQ(ReadFile(server_.ShareFolder("priv") / "written.bin"), content);

    // A file held open on the drive keeps it busy: the disconnect must fail with an Error: message
    // that mentions busy, and Z: must stay mapped.
    const int open = ::open((Drive('Z') / "written.bin").c_str(), O_RDONLY);
    ASSERT_GE(open, 0);
    const std::wstring busy = DisconnectNetworkDrive(L"Z:");
    EXPECT_EQ(busy.rfind(L"Error:", 0), 0u) << WideToUtf8(busy);
    EXPECT_NE(busy.find(L"busy"), std::wstring::npos) << WideToUtf8(busy);
    EXPECT_EQ(MappedNetworkDrives(), std::vector<std::wstring>{L"Z:"});
    ::close(open);

    // Once the file is closed the disconnect succeeds and no client process stays behind; a second
    // disconnect reports that the connection does not exist.
    EXPECT_EQ(DisconnectNetworkDrive(L"Z:"), L"");
    EXPECT_FALSE(Mounted('Z'));
    EXPECT_TRUE(NoProcessLeftHolding(Drive('Z').string())) << "the FUSE client outlived its drive";
    EXPECT_EQ(DisconnectNetworkDrive(L"Z:"), L"Error:This network connection does not exist.");
}

TEST_F(DriveMappingTest, GuestShareWithASubfolder) {
    std::filesystem::create_directories(server_.ShareFolder("pub") / "sets" / "2026");
    std::ofstream(server_.ShareFolder("pub") / "sets" / "2026" / "Disk0.vhd") << "vhd";
    // A guest request has the flag false and an empty user and password; the remote is in slash
    // form with a subfolder, whose files appear at the drive root.
    ASSERT_EQ(ConnectNetworkDrive({L"Y:", L"//127.0.0.1/pub/sets/2026", false, L"", L""}), L"");
    EXPECT_EQ(ReadFile(Drive('Y') / "Disk0.vhd"), "vhd");
    EXPECT_EQ(DisconnectNetworkDrive(L"Y:"), L"");
}

TEST_F(DriveMappingTest, RefusedConnectionLeavesNothingMounted) {
    const DriveMappingRequest cases[] = {
        AsUser(L"\\\\127.0.0.1\\priv", "wrong password"),
        AsUser(L"\\\\127.0.0.1\\nosuch"),
        {L"Z:", L"\\\\127.0.0.1\\priv", false, L"", L""},  // guest on a share for alice only
    };
    for (const DriveMappingRequest& request : cases) {
        const std::wstring error = ConnectNetworkDrive(request);
        // rfind(prefix, 0) returns 0 only when the error begins with "Error:".
        EXPECT_EQ(error.rfind(L"Error:", 0), 0u) << WideToUtf8(request.Remote) << ": " << WideToUtf8(error);
        EXPECT_FALSE(Mounted('Z')) << WideToUtf8(error);
        EXPECT_TRUE(MappedNetworkDrives().empty());
        EXPECT_TRUE(NoProcessLeftHolding(Drive('Z').string())) << WideToUtf8(error);
    }
}

TEST_F(DriveMappingTest, ServerThatNeverAnswersIsGivenUpWithinTheWait) {
    // A listener that takes connections but never reads: the client's request goes unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(445);
    address.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 8), 0);
    const std::wstring error = ConnectNetworkDrive(AsUser(L"\\\\127.0.0.2\\share"));
    ::close(listener);
    EXPECT_EQ(error.rfind(L"Error:", 0), 0u) << WideToUtf8(error);
    EXPECT_FALSE(Mounted('Z'));
    EXPECT_TRUE(NoProcessLeftHolding(Drive('Z').string()));
}

TEST_F(DriveMappingTest, ValuesThatCannotBeUsedRunNothing) {
    const struct {
        DriveMappingRequest Request;
        std::wstring Message;
    } cases[] = {
        {{L"Z:", L"-o\\\\127.0.0.1\\priv", false, L"", L""}, L"Error: Remote Location"},
        {{L"Z:", L"\\\\127.0.0.1\\pr:iv", false, L"", L""}, L"Error: Remote Location"},
        {{L"Z:", L"\\\\127.0.0.1\\priv", true, L"dom\\ain\\alice", L"x"}, L"Error: UserName"},
        {{L"Z:", L"\\\\127.0.0.1\\priv", true, L"alice", L"two\nlines"}, L"Error: Password"},
        {{L"7:", L"\\\\127.0.0.1\\priv", false, L"", L""}, L"Error: Local Drive"},
    };
    for (const auto& c : cases) {
        const std::wstring error = ConnectNetworkDrive(c.Request);
        EXPECT_EQ(error.rfind(c.Message, 0), 0u) << WideToUtf8(error);
        // Not even the drive's folder may be made for a refused request.
        EXPECT_FALSE(std::filesystem::exists(Drive('Z'))) << "the drive's folder was made for " << WideToUtf8(error);
    }
}

TEST_F(DriveMappingTest, CommandLineToolMapsListsAndUnmaps) {
    const std::string cli = std::string(RESURGO_BINARY_DIR) + "/bin/resurgo-cli";
    const std::string passwordFile = server_.Folder() / "password";
    // The password reaches the tool through a file, not through its arguments.
    std::ofstream(passwordFile) << kPassword << "\n";
    auto run = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), cli);
        // Each run captures standard output and error together, gives no input and is stopped
        // after 120 seconds.
        return ProcessRunner(argv).CaptureOutput().MergeErrorOutput().NullInput().Timeout(120s).Run();
    };
    const ProcessResult mapped = run({"map-drive", "--letter", "X", "--remote", "\\\\127.0.0.1\\priv", "--user",
                                      "WORKGROUP\\alice", "--password-file", passwordFile});
    ASSERT_EQ(mapped.ExitCode, 0) << mapped.Output;
    // The drive outlives the tool that mapped it.
    const ProcessResult listed = run({"drives"});
    EXPECT_EQ(listed.ExitCode, 0);
    // The drives listing begins with the letter, its folder and the file-system type fuse.rclone,
    // separated by tabs.
    EXPECT_EQ(listed.Output.rfind("X:\t" + Drive('X').string() + "\tfuse.rclone\t", 0), 0u) << listed.Output;

    const ProcessResult refused = run({"map-drive", "--letter", "W", "--remote", "-\\\\127.0.0.1\\priv"});
    // A refused value gives exit code 2, while the repeated unmap below, which fails, gives 1.
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Output.find("Error: Remote Location"), std::string::npos) << refused.Output;

    EXPECT_EQ(run({"unmap-drive", "--letter", "X"}).ExitCode, 0);
    EXPECT_FALSE(Mounted('X'));
    // The letter is accepted with a colon as well as without one.
    const ProcessResult again = run({"unmap-drive", "--letter", "X:"});
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_NE(again.Output.find("Error:This network connection does not exist."), std::string::npos);
}

}  // namespace
}  // namespace drive_test
