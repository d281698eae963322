// The machine's wired and wireless network adapters and the address settings each has now, read from the kernel:
// /sys/class/net for the adapters (Ethernet type 1, or an 802.11 `wireless` folder; loopback, tunnels and other
// link types are left out), getifaddrs for the first IPv4 address and mask, the routing table for the default
// gateway, and the console's own DHCP client for the DHCP state.
#pragma once

#include <string>
#include <vector>

struct NetworkAdapter {
    std::string Name;             // the interface name, which is also what the operator sees in the list
    std::string HardwareAddress;  // six bytes in upper-case hexadecimal joined by '-', "" when sysfs has none
    std::string IpAddress;        // the first IPv4 address in dotted form, "" when it has none
    std::string SubnetMask;       // that address's mask, "" when it has none
    std::string Gateway;          // the gateway of a default route through this adapter, "" when none
    bool DhcpEnabled = false;     // a DHCP client of the console serves this adapter
};

// The adapters in name order. Throws std::runtime_error when the adapter folder cannot be read.
std::vector<NetworkAdapter> ListNetworkAdapters();
