// Network drives through a FUSE SMB client, for kernels without cifs: rclone's smb remote, mounted with
// `rclone mount --daemon`. The mount outlives the program that made it (a drive stays mapped for the rest of the
// console's run, and after resurgo-cli map-drive ends); unmounting it (fusermount -u) ends the daemon.
//
// The server and account reach rclone through its environment (RCLONE_SMB_HOST, _USER, _DOMAIN, and _PASS in
// rclone's obscured form, made by `rclone obscure -` from its standard input), never its arguments. rclone checks
// the account only when the share is first used, so a mount is made also with a wrong password: the caller lists
// the root, and the reason of a failure is in the daemon's log, kept in a private runtime folder until the attempt
// ends.
//
// Files are read with seeks and written sequentially; rclone's write cache, which would stage whole files on the
// recovery environment's (memory-backed) disk, is not used.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sysprep/DriveMappingBackend.h"
#include "sysprep/PrivateRuntimeFolder.h"

class RcloneDriveBackend : public DriveMappingBackend {
public:
    std::string Mount(const NetworkShare& share, const ShareCredentials& credentials,
                      const std::string& mountPoint) override;
    std::string ConnectionFailure() const override;

private:
    std::optional<PrivateRuntimeFolder> folder_;
};

// The argument vector of the mount: rclone's remote for `share` (":smb:share/path") on `mountPoint`, logging to
// `logFile`.
std::vector<std::string> RcloneMountArguments(const NetworkShare& share, const std::string& mountPoint,
                                              const std::string& logFile);

// The last error rclone wrote in its log text, without the time and level; empty when there is none.
std::string LastRcloneError(const std::string& log);
