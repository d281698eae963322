#include "sysprep/NetworkSettings.h"

#include <arpa/inet.h>

#include <cstdint>
#include <optional>

namespace {

// The address in host byte order; nothing unless the text is exactly a dotted IPv4 address.
std::optional<std::uint32_t> ParseAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return ntohl(address.s_addr);
}

// Not "this network" (0/8), loopback (127/8), multicast (224/4) or reserved and broadcast (240/4).
bool IsUnicast(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    return first != 0 && first != 127 && first < 224;
}

// A mask of 1 to 32 leading one bits and nothing after them.
bool IsContiguousMask(std::uint32_t mask) {
    return mask != 0 && ((~mask + 1) & ~mask) == 0;
}

// A host of the subnet: neither its network nor its broadcast address, where the subnet has both (up to /30).
bool IsHostOf(std::uint32_t address, std::uint32_t network, std::uint32_t mask) {
    if ((address & mask) != network) {
        return false;
    }
    const std::uint32_t host = address & ~mask;
    return ~mask < 3 || (host != 0 && host != ~mask);
}

// The message for a field that must hold a unicast address, "" when it does.
std::string CheckHostAddress(const std::string& text, const std::string& field) {
    if (text.empty()) {
        return "Please enter the " + field + ".";
    }
    const std::optional<std::uint32_t> address = ParseAddress(text);
    if (!address) {
        return "The " + field + " is not a valid IPv4 address.";
    }
    if (!IsUnicast(*address)) {
        return "The " + field + " must be a unicast address.";
    }
    return {};
}

std::string CheckStaticAddress(const NetworkSettings& settings) {
    if (std::string message = CheckHostAddress(settings.IpAddress, "IP Address"); !message.empty()) {
        return message;
    }
    const std::optional<std::uint32_t> mask = ParseAddress(settings.SubnetMask);
    if (!mask || !IsContiguousMask(*mask)) {
        return "The Subnet Mask is not a valid subnet mask.";
    }
    const std::uint32_t address = *ParseAddress(settings.IpAddress);
    const std::uint32_t network = address & *mask;
    if (!IsHostOf(address, network, *mask)) {
        return "The IP Address is the network or broadcast address of its subnet.";
    }
    if (settings.DefaultGateway.empty()) {
        return {};
    }
    if (std::string message = CheckHostAddress(settings.DefaultGateway, "Default Gateway"); !message.empty()) {
        return message;
    }
    const std::uint32_t gateway = *ParseAddress(settings.DefaultGateway);
    if (!IsHostOf(gateway, network, *mask) || gateway == address) {
        return "The Default Gateway is not inside the subnet of the IP Address.";
    }
    return {};
}

std::string CheckNameServers(const NetworkSettings& settings) {
    if (settings.PrimaryDns.empty()) {
        return settings.AlternativeDns.empty() ? "" : "Please enter the Primary DNS.";
    }
    if (std::string message = CheckHostAddress(settings.PrimaryDns, "Primary DNS"); !message.empty()) {
        return message;
    }
    return settings.AlternativeDns.empty() ? "" : CheckHostAddress(settings.AlternativeDns, "Alternative DNS");
}

}  // namespace

std::string CheckNetworkSettings(const NetworkSettings& settings) {
    if (!settings.ObtainAddressAutomatically) {
        if (std::string message = CheckStaticAddress(settings); !message.empty()) {
            return message;
        }
    }
    return settings.ObtainDnsAutomatically ? "" : CheckNameServers(settings);
}
