// The resolver's configuration file: the name servers, domain and search list the console shows, and the name
// servers it writes. Writing replaces only the "nameserver" lines; every other line (search, domain, options,
// comments) stays as it was.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kResolvConfPath = "/etc/resolv.conf";

struct ResolverSettings {
    std::vector<std::string> NameServers;  // in file order
    std::string Domain;                    // the "domain" line, else the first name of the "search" line
};

// What the file says; empty settings when it cannot be read.
ResolverSettings ReadResolverSettings(const std::string& path = kResolvConfPath);

// Replaces the file's name servers with `servers`, in that order. The new file is written beside the old one and
// renamed over it; where the file is a mount point (a bind mount, which cannot be renamed over) it is rewritten in
// place. Throws std::system_error naming the step that failed; the file is then left as it was.
void WriteNameServers(const std::vector<std::string>& servers, const std::string& path = kResolvConfPath);
