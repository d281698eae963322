// Every test of this binary runs in a network and mount namespace of its own, entered before the first test
// (NetworkNamespace.cpp): / is made private, /sys is a sysfs of the new network namespace, /run a fresh tmpfs
// (the DHCP client's runtime folder, `ip netns` names) and /etc/resolv.conf a bind mount of a temporary file
// holding kInitialResolvConf. Nothing a test does reaches the machine's own network or files.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kInitialResolvConf =
    "# resolver of the test namespace\nsearch corp.example\nnameserver 192.0.2.53\noptions ndots:2\n";

// Runs a tool of the test (ip, dnsmasq, ...) and returns its output; a failing run fails the test with the
// tool's output and returns "".
std::string RunTool(const std::vector<std::string>& argv);

std::string ReadTextFile(const std::string& path);

// A veth pair "rsg0" / "rsg1", both up, removed when the guard ends.
class VethPair {
public:
    VethPair();
    ~VethPair();
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;
};

// A DHCP server (dnsmasq) in a second network namespace "rsgpeer" holding "rsg1" as 10.9.0.1/24, offering
// 10.9.0.50 to 10.9.0.59 with itself as router and name server. Ends the server, the console's DHCP clients and
// the namespace when the guard ends.
class DhcpPeer {
public:
    DhcpPeer();
    ~DhcpPeer();
    DhcpPeer(const DhcpPeer&) = delete;
    DhcpPeer& operator=(const DhcpPeer&) = delete;

private:
    std::string folder_;
};
