// How a network share gets mounted on a drive letter's folder. Two clients serve: the kernel's cifs where the
// kernel has it, else a FUSE SMB client (CifsDriveBackend.h, RcloneDriveBackend.h). One object serves one
// connection attempt; whatever it made for the attempt (a credentials file, a log) goes with it.
#pragma once

#include <memory>
#include <string>

#include "sysprep/NetworkShareName.h"

// The account a share is opened with; an empty user opens it as guest.
struct ShareCredentials {
    ShareUser User;
    std::string Password;
};

class DriveMappingBackend {
public:
    virtual ~DriveMappingBackend() = default;

    // Mounts `share` with `credentials` on the existing folder `mountPoint`. Empty when the mount is made; else why
    // not, in the client's words, with nothing left mounted. Secrets reach the client only through its environment
    // or a 0600 file in a private folder.
    virtual std::string Mount(const NetworkShare& share, const ShareCredentials& credentials,
                              const std::string& mountPoint) = 0;

    // After a mount whose root could not be listed: the client's own account of why (a FUSE client checks the
    // credentials only then), or empty when it keeps none.
    virtual std::string ConnectionFailure() const { return {}; }
};

// True when the kernel serves cifs (listed in /proc/filesystems).
bool KernelHasCifs();

// The back-end for a new connection: kernel cifs when the kernel has it, else the FUSE client.
std::unique_ptr<DriveMappingBackend> MakeDriveMappingBackend();
