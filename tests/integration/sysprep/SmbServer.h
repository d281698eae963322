// What the drive-mapping tests stand on: the test binary runs in a network and mount namespace of its own (entered
// when the binary starts, before any thread; only loopback is up, "/" is private, so nothing it mounts is seen
// outside, and /sys is this namespace's), where a real smbd serves 127.0.0.1:445 from a temporary folder with its own
// smb.conf and user database: the share "priv" for the user alice and the share "pub" for guests. RESURGO_MAP_ROOT
// points into the folder. Everything mapped under the map root is unmounted again, its FUSE clients ended and smbd
// stopped, also when a test fails.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace drive_test {

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "Tr0ub4dor&3 mapped";

class SmbServer {
public:
    SmbServer();
    ~SmbServer();
    SmbServer(const SmbServer&) = delete;
    SmbServer& operator=(const SmbServer&) = delete;

    // Empty when the server answers; else why it does not (the namespace, a missing program, its log).
    const std::string& Failure() const { return failure_; }
    // The folder a share serves ("priv", "pub").
    std::filesystem::path ShareFolder(const std::string& share) const { return dir_.Path() / share; }
    std::filesystem::path MapRoot() const { return dir_.Path() / "map"; }
    const std::filesystem::path& Folder() const { return dir_.Path(); }

    // Unmounts everything under the map root (never forced) and ends the FUSE clients that served it.
    void UnmountAll() const;

private:
    std::string Start();
    TempDir dir_{"resurgo-smb"};
    pid_t smbd_ = -1;
    std::string failure_;
};

// The processes whose command line (or, with `environment`, also whose environment) holds `text`.
std::vector<pid_t> ProcessesHolding(const std::string& text, bool environment = false);

// Waits (bounded) until no process's command line holds `text`; true when none does.
bool NoProcessLeftHolding(const std::string& text);

}  // namespace drive_test
