/*
 * Applies an operator's NetworkSettings to one adapter. ConfigureNetworkAdapter validates them
 * with CheckNetworkSettings, checks that the adapter is one ListNetworkAdapters lists, and then
 * runs ApplyDhcp or ApplyStaticAddress, each of which stops the adapter's DHCP client and flushes
 * its IPv4 addresses first. Name servers given by hand are written last. Any exception a step
 * throws becomes the outcome's Failure.
 */
#include "sysprep/NetworkConfiguration.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "logging/LoggingFacade.h"
#include "sysprep/DhcpClient.h"
#include "sysprep/NetworkAdapters.h"
#include "sysprep/NetworkTool.h"
#include "sysprep/ResolvConf.h"

namespace {

// Lists the adapters afresh on each call; a throw here is caught by the caller's try.
bool IsListedAdapter(const std::string& name) {
    const std::vector<NetworkAdapter> adapters = ListNetworkAdapters();
    return std::any_of(adapters.begin(), adapters.end(), [&](const NetworkAdapter& a) { return a.Name == name; });
}

// The name servers given by hand, in order; none when the primary is empty or they come from DHCP.
std::vector<std::string> ManualNameServers(const NetworkSettings& settings) {
    if (settings.ObtainDnsAutomatically || settings.PrimaryDns.empty()) {
        return {};
    }
    std::vector<std::string> servers{settings.PrimaryDns};
    if (!settings.AlternativeDns.empty()) {
        servers.push_back(settings.AlternativeDns);
    }
    return servers;
}

// Drops the adapter's IPv4 addresses (and with them its routes) and brings its link up.
void ResetAdapter(const std::string& adapter) {
    RunNetworkTool({"ip", "-4", "address", "flush", "dev", adapter});
    RunNetworkTool({"ip", "link", "set", "dev", adapter, "up"});
}

void ApplyStaticAddress(const NetworkSettings& settings) {
    StopDhcpClient(settings.Adapter);
    ResetAdapter(settings.Adapter);
    const std::string prefix = std::to_string(MaskPrefixLength(settings.SubnetMask));
    RunNetworkTool(
        {"ip", "-4", "address", "add", settings.IpAddress + "/" + prefix, "broadcast", "+", "dev", settings.Adapter});
    if (!settings.DefaultGateway.empty()) {
        // "replace" sets the default route whether or not one already exists.
        RunNetworkTool(
            {"ip", "-4", "route", "replace", "default", "via", settings.DefaultGateway, "dev", settings.Adapter});
    }
}

void ApplyDhcp(const NetworkSettings& settings, const std::vector<std::string>& nameServers) {
    StopDhcpClient(settings.Adapter);
    ResetAdapter(settings.Adapter);
    // The hand-given name servers go to the DHCP client too; ConfigureNetworkAdapter also writes
    // them afterwards.
    StartDhcpClient(settings.Adapter, nameServers);
}

}  // namespace

int MaskPrefixLength(const std::string& mask) {
    in_addr address{};
    if (inet_pton(AF_INET, mask.c_str(), &address) != 1) {
        return -1;
    }
    const std::uint32_t bits = ntohl(address.s_addr);
    const int ones = std::popcount(bits);
    return std::countl_one(bits) == ones ? ones : -1;
}

NetworkConfigurationOutcome ConfigureNetworkAdapter(const NetworkSettings& settings) {
    LOG_SCOPE("ConfigureNetworkAdapter");
    NetworkConfigurationOutcome outcome;
    // The adapter lookup runs only when the values pass, so a bad value changes nothing.
    outcome.Failure = CheckNetworkSettings(settings);
    try {
        if (outcome.Failure.empty() && !IsListedAdapter(settings.Adapter)) {
            outcome.Failure = "The network adapter \"" + settings.Adapter +
                              "\" is not a wired or wireless adapter "
                              "of this machine.";
        }
        if (!outcome.Failure.empty()) {
            LogError("Network settings refused: ", outcome.Failure);
            return outcome;
        }
        // Computed before applying because DHCP mode hands them to the client.
        const std::vector<std::string> nameServers = ManualNameServers(settings);
        if (settings.ObtainAddressAutomatically) {
            ApplyDhcp(settings, nameServers);
        } else {
            ApplyStaticAddress(settings);
        }
        if (!nameServers.empty()) {
            WriteNameServers(nameServers);
        }
        // Set only after every step has returned; a throw leaves it false with the exception text
        // as Failure.
        outcome.Succeeded = true;
        LogInfo("Network settings applied to ", settings.Adapter);
    } catch (const std::exception& e) {
        outcome.Failure = e.what();
        LogError("Network configuration of ", settings.Adapter, " failed: ", outcome.Failure);
    }
    return outcome;
}
