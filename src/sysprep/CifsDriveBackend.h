// Network drives through the kernel's cifs filesystem: mount.cifs (cifs-utils) mounts the share. The account
// reaches it in a credentials file of mode 0600 in a private runtime folder, named by the "credentials=" option;
// a guest connection passes "guest" and the user name "guest" through the environment (USER).
#pragma once

#include <string>
#include <vector>

#include "sysprep/DriveMappingBackend.h"

class CifsDriveBackend : public DriveMappingBackend {
public:
    std::string Mount(const NetworkShare& share, const ShareCredentials& credentials,
                      const std::string& mountPoint) override;
};

// The argument vector of mount.cifs for `share` on `mountPoint`: with `credentialsFile` when one is given, else
// as guest.
std::vector<std::string> CifsMountArguments(const NetworkShare& share, const std::string& mountPoint,
                                            const std::string& credentialsFile);

// The credentials file's text for an account ("username=", "password=", "domain=" lines).
std::string CifsCredentialsText(const ShareCredentials& credentials);
