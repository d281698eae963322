// resurgo-cli net-list and net-apply: the wired and wireless adapters with their address settings, and new
// settings for one of them, checked and applied as the Map Drive dialog applies them.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "sysprep/NetworkAdapters.h"
#include "sysprep/NetworkConfiguration.h"
#include "sysprep/ResolvConf.h"

namespace {

// The pointer points into `text`, so it is good only while `text` lives; every caller uses it
// inside the same printf call.
const char* OrDash(const std::string& text) {
    return text.empty() ? "-" : text.c_str();
}

NetworkSettings ReadNetworkSettings(const CliArguments& arguments) {
    const auto adapter = arguments.Value("--adapter");
    const auto address = arguments.Value("--address");
    const auto mask = arguments.Value("--mask");
    const auto gateway = arguments.Value("--gateway");
    const auto servers = arguments.Value("--dns");
    const bool dhcp = arguments.Flag("--dhcp");
    if (!adapter || !arguments.Positional().empty()) {
        throw UsageError("--adapter NAME expected");
    }
    // Exactly one of --dhcp and --address must be given: with both or neither, dhcp equals
    // has_value. --dhcp rules out --mask and --gateway, and --address needs --mask; a lone
    // --gateway fails the first test.
    if (dhcp == address.has_value() || (dhcp && (mask || gateway)) || (address && !mask)) {
        throw UsageError("either --dhcp or --address A --mask M [--gateway G] expected");
    }
    // --dns-dhcp may still go with a static --address; only an explicit server list excludes it.
    if (servers && arguments.Flag("--dns-dhcp")) {
        throw UsageError("--dns-dhcp and --dns exclude each other");
    }
    NetworkSettings settings;
    settings.Adapter = *adapter;
    settings.ObtainAddressAutomatically = dhcp;
    settings.IpAddress = address.value_or("");
    settings.SubnetMask = mask.value_or("");
    settings.DefaultGateway = gateway.value_or("");
    settings.ObtainDnsAutomatically = arguments.Flag("--dns-dhcp");
    if (servers) {
        // Only the first comma splits. "A,B" gives primary A and alternative B, "A" leaves the
        // alternative empty, "A,B,C" gives alternative "B,C", and ",B" is refused for its empty
        // primary.
        const auto comma = servers->find(',');
        settings.PrimaryDns = servers->substr(0, comma);
        settings.AlternativeDns = comma == std::string::npos ? "" : servers->substr(comma + 1);
        if (settings.PrimaryDns.empty()) {
            throw UsageError("--dns takes PRIMARY[,SECONDARY]");
        }
    }
    return settings;
}

}  // namespace

int RunNetList(const CliArgs& args) {
    if (!CliArguments(args, {}).Positional().empty()) {
        throw UsageError("no arguments expected");
    }
    // Tab-separated adapter rows: name, hardware address, dhcp or static, address, mask and
    // gateway, with "-" for an empty field. Then come nameserver rows and the host and domain
    // lines.
    for (const NetworkAdapter& adapter : ListNetworkAdapters()) {
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", adapter.Name.c_str(), OrDash(adapter.HardwareAddress),
                    adapter.DhcpEnabled ? "dhcp" : "static", OrDash(adapter.IpAddress), OrDash(adapter.SubnetMask),
                    OrDash(adapter.Gateway));
    }
    const ResolverSettings resolver = ReadResolverSettings();
    for (const std::string& server : resolver.NameServers) {
        std::printf("nameserver\t%s\n", server.c_str());
    }
    char host[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it without a terminator.
    gethostname(host, sizeof host - 1);
    std::printf("hostname\t%s\ndomain\t%s\n", host, OrDash(resolver.Domain));
    return 0;
}

int RunNetApply(const CliArgs& args) {
    const NetworkSettings settings = ReadNetworkSettings(
        CliArguments(args, {"--adapter", "--address", "--mask", "--gateway", "--dns"}, {"--dhcp", "--dns-dhcp"}));
    // The settings are already checked for their combination; the outcome's Failure text follows
    // the fixed failure line.
    const NetworkConfigurationOutcome outcome = ConfigureNetworkAdapter(settings);
    if (!outcome.Succeeded) {
        std::fprintf(stderr, "Network configuration Operation failed.\n%s\n", outcome.Failure.c_str());
        return 1;
    }
    std::printf("Network configuration Operation completed successfully.\n");
    return 0;
}
