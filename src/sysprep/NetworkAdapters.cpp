/*
 * Builds the list of the machine's wired and wireless adapters with their current IPv4 settings.
 * ListNetworkAdapters scans the sysfs adapter folder, keeps the entries IsWiredOrWireless accepts,
 * fills name, hardware address and DHCP state, and sorts by name. Two passes then fill the rest of
 * the same vector in place: ReadAddresses from getifaddrs and ReadGateways from the kernel's route
 * table. Both match adapters by name, so names the kernel reports that are not in the list are
 * ignored and fields with no match stay empty.
 */
#include "sysprep/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sysprep/DhcpClient.h"

namespace {

constexpr const char* kAdapterFolder = "/sys/class/net";
// Compared as text with the first line of the adapter's sysfs "type" file.
constexpr int kEthernetLinkType = 1;  // ARPHRD_ETHER

// An unreadable or empty file gives "", which matches no type.
std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Ethernet links that are not tap devices, and 802.11 links.
bool IsWiredOrWireless(const std::filesystem::path& adapter) {
    // The error_code overloads make a missing or unreadable entry count as absent instead of
    // throwing.
    std::error_code error;
    // Wireless is checked first, so such an adapter is kept whatever its type; tun_flags then
    // rules out tap devices that report the Ethernet type.
    if (std::filesystem::exists(adapter / "wireless", error) || std::filesystem::exists(adapter / "phy80211", error)) {
        return true;
    }
    if (std::filesystem::exists(adapter / "tun_flags", error)) {
        return false;
    }
    // Loopback, for example, reports type 772 and is left out.
    return FirstLine(adapter / "type") == std::to_string(kEthernetLinkType);
}

// "00:1a:2b:3c:4d:5e" as "00-1A-2B-3C-4D-5E".
std::string HardwareAddressText(std::string sysfsText) {
    std::replace(sysfsText.begin(), sysfsText.end(), ':', '-');
    std::transform(sysfsText.begin(), sysfsText.end(), sysfsText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return sysfsText;
}

std::string DottedText(const sockaddr* address) {
    // Zero-filled so a failed conversion yields "".
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

// Fills the address and mask of every adapter from the first IPv4 address the kernel lists for it.
void ReadAddresses(std::vector<NetworkAdapter>& adapters) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw std::runtime_error(std::string("getifaddrs failed: ") + std::strerror(errno));
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        for (NetworkAdapter& adapter : adapters) {
            // The empty-address guard keeps the first IPv4 entry of each adapter; later addresses
            // on it are ignored.
            if (adapter.Name == entry->ifa_name && adapter.IpAddress.empty()) {
                adapter.IpAddress = DottedText(entry->ifa_addr);
                // A missing netmask leaves the mask "".
                adapter.SubnetMask = entry->ifa_netmask ? DottedText(entry->ifa_netmask) : "";
            }
        }
    }
    freeifaddrs(list);
}

// Default gateways from /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", the
// addresses as hexadecimal in the kernel's byte order. The route with the lowest metric wins.
void ReadGateways(std::vector<NetworkAdapter>& adapters) {
    // An unopenable table makes the first getline fail, so no gateway is filled.
    std::ifstream table("/proc/net/route");
    std::string line;
    std::getline(table, line);  // the column names
    // Starting at the largest value makes an adapter's first default route win; a lower metric
    // replaces it, so routes of metric 100 then 50 leave the gateway of metric 50.
    std::vector<unsigned long> metrics(adapters.size(), ~0UL);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned long flags = 0, references = 0, use = 0, metric = 0;
        // Flags are hexadecimal; std::dec is restored for the counts and metric, and lines that do
        // not parse are skipped.
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> references >> use >>
              metric >> mask)) {
            continue;
        }
        // Only default routes count: zero destination and mask, up and through a gateway.
        if (destination != "00000000" || mask != "00000000" || !(flags & RTF_UP) || !(flags & RTF_GATEWAY)) {
            continue;
        }
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            if (adapters[i].Name == name && metric < metrics[i]) {
                in_addr address{};
                // The hexadecimal value goes into s_addr unchanged, since the table prints the
                // address as the kernel stores it.
                address.s_addr = static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16));
                char text[INET_ADDRSTRLEN] = {};
                adapters[i].Gateway = inet_ntop(AF_INET, &address, text, sizeof text);
                metrics[i] = metric;
            }
        }
    }
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    std::error_code error;
    // The error_code constructor reports a missing folder here rather than throwing from inside
    // the loop.
    std::filesystem::directory_iterator folder(kAdapterFolder, error);
    if (error) {
        throw std::runtime_error(std::string("cannot read ") + kAdapterFolder + ": " + error.message());
    }
    for (const auto& entry : folder) {
        if (!IsWiredOrWireless(entry.path())) {
            continue;
        }
        NetworkAdapter adapter;
        adapter.Name = entry.path().filename().string();
        adapter.HardwareAddress = HardwareAddressText(FirstLine(entry.path() / "address"));
        adapter.DhcpEnabled = DhcpClientRuns(adapter.Name);
        adapters.push_back(adapter);
    }
    // Sorted before the passes; they match by name, so the order matters only to callers.
    std::sort(adapters.begin(), adapters.end(),
              [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.Name < b.Name; });
    ReadAddresses(adapters);
    ReadGateways(adapters);
    return adapters;
}
