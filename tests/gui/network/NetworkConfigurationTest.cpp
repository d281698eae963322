// Listing adapters and applying settings in the test's own network namespace, through the library and
// resurgo-cli, checked against what `ip -j` and the resolver file say afterwards.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <sstream>

#include "NetworkNamespace.h"
#include "platform/ProcessRunner.h"
#include "sysprep/NetworkAdapters.h"
#include "sysprep/NetworkConfiguration.h"

namespace {

// resurgo-cli is started by its full path, so it still runs when a test empties PATH for the
// child.
const std::string kCli = std::string(RESURGO_BINARY_DIR) + "/bin/resurgo-cli";

// RunTool yields "" for a failed run, and that parses to a null document whose array is empty.
QJsonArray IpJson(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"ip", "-j"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return QJsonDocument::fromJson(QByteArray::fromStdString(RunTool(argv))).array();
}

// "address/prefix" of every IPv4 address of rsg0.
std::vector<std::string> Rsg0Addresses() {
    std::vector<std::string> addresses;
    for (const auto& info : IpJson({"-4", "address", "show", "dev", "rsg0"})[0].toObject()["addr_info"].toArray()) {
        const QJsonObject address = info.toObject();
        addresses.push_back(address["local"].toString().toStdString() + "/" +
                            std::to_string(address["prefixlen"].toInt()));
    }
    return addresses;
}

// The gateway of the default route, "" when there is none.
std::string DefaultGateway() {
    const QJsonArray routes = IpJson({"-4", "route", "show", "default"});
    return routes.isEmpty() ? "" : routes[0].toObject()["gateway"].toString().toStdString();
}

// Converts the sysfs form to the one the library reports: "02:1a:ff:00:00:01\n" becomes
// "02-1A-FF-00-00-01", which is 17 characters.
std::string SysfsHardwareAddress(const std::string& name) {
    std::string text = ReadTextFile("/sys/class/net/" + name + "/address");
    text.erase(text.find('\n'));
    std::replace(text.begin(), text.end(), ':', '-');
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// The settings every configuration test starts from; the cases below change single fields of it.
NetworkSettings StaticSettings() {
    NetworkSettings settings;
    settings.Adapter = "rsg0";
    settings.IpAddress = "10.9.0.2";
    settings.SubnetMask = "255.255.255.0";
    settings.DefaultGateway = "10.9.0.1";
    settings.PrimaryDns = "10.9.0.53";
    settings.AlternativeDns = "10.9.0.54";
    return settings;
}

TEST(NetworkConfiguration, ListsTheEthernetEndsOnlyWithTheirHardwareAddresses) {
    VethPair veth;
    // A tun device that is up checks that the list leaves out interfaces other than the Ethernet
    // ends, just as it leaves out lo.
    RunTool({"ip", "tuntap", "add", "dev", "rsgtun0", "mode", "tun"});
    RunTool({"ip", "link", "set", "rsgtun0", "up"});
    const std::vector<NetworkAdapter> adapters = ListNetworkAdapters();
    ASSERT_EQ(adapters.size(), 2u);  // neither lo nor the tun device
    EXPECT_EQ(adapters[0].Name, "rsg0");
    EXPECT_EQ(adapters[1].Name, "rsg1");
    for (const NetworkAdapter& adapter : adapters) {
        EXPECT_EQ(adapter.HardwareAddress, SysfsHardwareAddress(adapter.Name));
        EXPECT_EQ(adapter.HardwareAddress.size(), 17u);
        // The veth ends have no address yet and no DHCP client, which is why these fields are
        // empty and false.
        EXPECT_EQ(adapter.IpAddress, "");
        EXPECT_FALSE(adapter.DhcpEnabled);
    }
    // Removed again because all the tests of the binary share the namespace.
    RunTool({"ip", "link", "del", "rsgtun0"});
}

TEST(NetworkConfiguration, StaticSettingsThroughTheCliReachTheKernelAndTheResolver) {
    VethPair veth;
    // The comma-separated --dns value becomes two nameserver lines. The old nameserver line goes,
    // the search and options lines stay in their order, and the new servers follow at the end.
    EXPECT_EQ(RunTool({kCli, "net-apply", "--adapter", "rsg0", "--address", "10.9.0.2", "--mask", "255.255.255.0",
                       "--gateway", "10.9.0.1", "--dns", "10.9.0.53,10.9.0.54"}),
              "Network configuration Operation completed successfully.\n");
    EXPECT_EQ(Rsg0Addresses(), std::vector<std::string>{"10.9.0.2/24"});
    EXPECT_EQ(DefaultGateway(), "10.9.0.1");
    EXPECT_EQ(ReadTextFile("/etc/resolv.conf"),
              "# resolver of the test namespace\nsearch corp.example\noptions ndots:2\n"
              "nameserver 10.9.0.53\nnameserver 10.9.0.54\n");
    const std::string listing = RunTool({kCli, "net-list"});
    // net-list writes tab-separated fields: the name, the hardware address, the mode, then the
    // address, mask and gateway.
    EXPECT_NE(listing.find("rsg0\t" + SysfsHardwareAddress("rsg0") + "\tstatic\t10.9.0.2\t255.255.255.0\t10.9.0.1\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("nameserver\t10.9.0.53\nnameserver\t10.9.0.54\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("domain\tcorp.example\n"), std::string::npos) << listing;

    // Without a gateway there is no default route; without name servers the resolver file stays as it is.
    const std::string resolver = ReadTextFile("/etc/resolv.conf");
    NetworkSettings settings = StaticSettings();
    settings.IpAddress = "10.9.0.3";
    settings.DefaultGateway = "";
    settings.PrimaryDns = settings.AlternativeDns = "";
    // A second configuration replaces the address instead of adding one. It also removes the
    // default route, because no gateway is given.
    const NetworkConfigurationOutcome outcome = ConfigureNetworkAdapter(settings);
    EXPECT_TRUE(outcome.Succeeded) << outcome.Failure;
    EXPECT_EQ(Rsg0Addresses(), std::vector<std::string>{"10.9.0.3/24"});
    EXPECT_EQ(DefaultGateway(), "");
    EXPECT_EQ(ReadTextFile("/etc/resolv.conf"), resolver);
}

// The name servers of the resolver file, in order.
std::vector<std::string> NameServers() {
    std::vector<std::string> servers;
    std::istringstream lines(ReadTextFile("/etc/resolv.conf"));
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests only for the prefix. substr(11) skips the 11 characters of
        // "nameserver ".
        if (line.rfind("nameserver ", 0) == 0) {
            servers.push_back(line.substr(11));
        }
    }
    return servers;
}

TEST(NetworkConfiguration, DhcpWithNameServersByHandKeepsThoseServers) {
    VethPair veth;
    DhcpPeer peer;
    EXPECT_EQ(RunTool({kCli, "net-apply", "--adapter", "rsg0", "--dhcp", "--dns", "10.9.0.53,10.9.0.54"}),
              "Network configuration Operation completed successfully.\n");
    const std::vector<std::string> addresses = Rsg0Addresses();
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].rfind("10.9.0.5", 0), 0u) << addresses[0];  // from the peer's range
    EXPECT_EQ(DefaultGateway(), "10.9.0.1");
    EXPECT_EQ(NameServers(), (std::vector<std::string>{"10.9.0.53", "10.9.0.54"}));  // not the peer's 10.9.0.1
    const std::string listing = RunTool({kCli, "net-list"});
    EXPECT_NE(listing.find("rsg0\t" + SysfsHardwareAddress("rsg0") + "\tdhcp\t10.9.0.5"), std::string::npos) << listing;
}

TEST(NetworkConfiguration, BadValuesChangeNothing) {
    VethPair veth;
    // A working configuration is applied first, so that the snapshots below have state that a
    // refused case could spoil.
    ASSERT_TRUE(ConfigureNetworkAdapter(StaticSettings()).Succeeded);
    const std::string addresses = RunTool({"ip", "-j", "address", "show"});
    const std::string routes = RunTool({"ip", "-j", "route", "show"});
    const std::string resolver = ReadTextFile("/etc/resolv.conf");
    struct Case {
        // A pointer to a member lets one loop set whichever field a case names.
        std::string NetworkSettings::*Field;
        std::string Value;
        std::string Message;
    };
    // Beyond out-of-range values, the cases hold text that would reach ip or the resolver file as
    // more than one value: a space with extra words, a line break with a second nameserver line,
    // and an adapter name starting with '-'. The gateway lies outside the /24 of the address, and
    // the mask's ones are not contiguous.
    const Case cases[] = {
        {&NetworkSettings::IpAddress, "10.9.0.300", "The IP Address is not a valid IPv4 address."},
        {&NetworkSettings::IpAddress, "1.2.3.4 dev lo", "The IP Address is not a valid IPv4 address."},
        {&NetworkSettings::SubnetMask, "255.0.255.0", "The Subnet Mask is not a valid subnet mask."},
        {&NetworkSettings::DefaultGateway, "10.8.0.1",
         "The Default Gateway is not inside the subnet of the IP Address."},
        {&NetworkSettings::AlternativeDns, "10.9.0.54\nnameserver 1.1.1.1",
         "The Alternative DNS is not a valid IPv4 address."},
        {&NetworkSettings::Adapter, "lo",
         "The network adapter \"lo\" is not a wired or wireless adapter of this machine."},
        {&NetworkSettings::Adapter, "-rsg0",
         "The network adapter \"-rsg0\" is not a wired or wireless adapter of this machine."},
    };
    for (const Case& c : cases) {
        NetworkSettings settings = StaticSettings();
        // The address and primary server are changed for every case, so a case that is wrongly let
        // through would show in the ip output or the resolver file. The case's own value is set
        // afterwards and wins, even for IpAddress.
        settings.IpAddress = "10.9.0.7";
        settings.PrimaryDns = "10.9.0.99";
        settings.*c.Field = c.Value;
        const NetworkConfigurationOutcome outcome = ConfigureNetworkAdapter(settings);
        EXPECT_FALSE(outcome.Succeeded) << c.Value;
        EXPECT_EQ(outcome.Failure, c.Message);
        EXPECT_EQ(RunTool({"ip", "-j", "address", "show"}), addresses) << c.Value;
        EXPECT_EQ(RunTool({"ip", "-j", "route", "show"}), routes) << c.Value;
        EXPECT_EQ(ReadTextFile("/etc/resolv.conf"), resolver) << c.Value;
    }
    // The same refusal from the command line, with its failure status.
    ProcessRunner cli({kCli, "net-apply", "--adapter", "rsg0", "--address", "10.9.0.300", "--mask", "255.255.255.0"});
    // Errors are merged into the output, so the whole text of the failure is checked along with
    // exit status 1.
    const ProcessResult result = cli.CaptureOutput().MergeErrorOutput().Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Output, "Network configuration Operation failed.\nThe IP Address is not a valid IPv4 address.\n");

    // A step whose tool cannot run ends the configuration with the tool's error.
    ProcessRunner withoutTools(
        {kCli, "net-apply", "--adapter", "rsg0", "--address", "10.9.0.7", "--mask", "255.255.255.0"});
    // PATH is changed only for the child. The first step, flushing the address, cannot start, and
    // the error text names it.
    const ProcessResult failed =
        withoutTools.Environment("PATH", "/nonexistent").CaptureOutput().MergeErrorOutput().Run();
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_EQ(failed.Output,
              "Network configuration Operation failed.\nip -4 address flush dev rsg0 could not be "
              "started: No such file or directory\n");
    // The flush never ran, so the addresses are still those of the snapshot.
    EXPECT_EQ(RunTool({"ip", "-j", "address", "show"}), addresses);
}

}  // namespace
