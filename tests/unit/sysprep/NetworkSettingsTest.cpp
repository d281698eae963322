// The check of the operator's network values: which values pass, and the field a refusal names.
#include "sysprep/NetworkSettings.h"

#include <gtest/gtest.h>

#include "sysprep/NetworkConfiguration.h"

namespace {

// Builds static-address settings on eth0 with DNS obtained automatically, so only the address,
// mask and gateway decide the result.
NetworkSettings Static(std::string address, std::string mask, std::string gateway = "") {
    NetworkSettings settings;
    settings.Adapter = "eth0";
    settings.IpAddress = std::move(address);
    settings.SubnetMask = std::move(mask);
    settings.DefaultGateway = std::move(gateway);
    settings.ObtainDnsAutomatically = true;
    return settings;
}

// Builds settings with a valid static address and manual DNS, so only the two name servers decide
// the result.
NetworkSettings Servers(std::string primary, std::string alternative) {
    NetworkSettings settings = Static("10.9.0.2", "255.255.255.0");
    settings.ObtainDnsAutomatically = false;
    settings.PrimaryDns = std::move(primary);
    settings.AlternativeDns = std::move(alternative);
    return settings;
}

TEST(NetworkSettingsCheck, RefusesEachBadValueNamingItsField) {
    struct Case {
        NetworkSettings Settings;
        std::string Message;
    };
    const Case cases[] = {
        {Static("10.9.0.2", "255.255.255.0", "10.9.0.1"), ""},
        {Static("10.9.0.2", "255.255.255.0"), ""},  // no gateway: no default route
        {Static("192.168.7.9", "255.255.255.254"), ""},
        {Static("10.9.0.2", "255.255.255.255"), ""},
        {Static("", "255.255.255.0"), "Please enter the IP Address."},
        {Static("10.9.0.300", "255.255.255.0"), "The IP Address is not a valid IPv4 address."},
        {Static("1.2.3.4 dev lo", "255.255.255.0"), "The IP Address is not a valid IPv4 address."},
        {Static("-1.2.3.4", "255.255.255.0"), "The IP Address is not a valid IPv4 address."},
        {Static("224.0.0.5", "255.255.255.0"), "The IP Address must be a unicast address."},
        {Static("127.0.0.2", "255.0.0.0"), "The IP Address must be a unicast address."},
        {Static("255.255.255.255", "255.255.255.0"), "The IP Address must be a unicast address."},
        {Static("0.0.0.0", "255.255.255.0"), "The IP Address must be a unicast address."},
        {Static("10.9.0.2", "255.0.255.0"), "The Subnet Mask is not a valid subnet mask."},
        {Static("10.9.0.2", "0.0.0.0"), "The Subnet Mask is not a valid subnet mask."},
        {Static("10.9.0.2", "24"), "The Subnet Mask is not a valid subnet mask."},
        {Static("10.9.0.0", "255.255.255.0"), "The IP Address is the network or broadcast address of its subnet."},
        {Static("10.9.0.255", "255.255.255.0"), "The IP Address is the network or broadcast address of its subnet."},
        {Static("10.9.0.2", "255.255.255.0", "10.8.0.1"),
         "The Default Gateway is not inside the subnet of the IP Address."},
        {Static("10.9.0.2", "255.255.255.0", "10.9.0.2"),
         "The Default Gateway is not inside the subnet of the IP Address."},
        {Static("10.9.0.2", "255.255.255.0", "10.9.0.255"),
         "The Default Gateway is not inside the subnet of the IP Address."},
        {Static("10.9.0.2", "255.255.255.0", "10.9.0.1;"), "The Default Gateway is not a valid IPv4 address."},
        {Servers("10.9.0.53", "10.9.0.54"), ""},
        {Servers("", ""), ""},  // leaves the name servers alone
        {Servers("", "10.9.0.54"), "Please enter the Primary DNS."},
        {Servers("10.9.0.53 ", ""), "The Primary DNS is not a valid IPv4 address."},
        {Servers("10.9.0.53", "239.1.1.1"), "The Alternative DNS must be a unicast address."},
    };
    for (const Case& c : cases) {
        // The table has no case names, so the streamed values identify the failing case.
        EXPECT_EQ(CheckNetworkSettings(c.Settings), c.Message)
            << c.Settings.IpAddress << " / " << c.Settings.SubnetMask << " / " << c.Settings.DefaultGateway << " / "
            << c.Settings.PrimaryDns << " / " << c.Settings.AlternativeDns;
    }
}

TEST(NetworkSettingsCheck, ValuesOfTheModeNotChosenAreNotChecked) {
    // With the address obtained automatically the junk static values are not checked, and the junk
    // PrimaryDns is not checked because Static leaves DNS automatic.
    NetworkSettings settings = Static("junk", "junk", "junk");
    settings.ObtainAddressAutomatically = true;
    settings.PrimaryDns = "junk";
    EXPECT_EQ(CheckNetworkSettings(settings), "");
}

TEST(NetworkSettingsCheck, MaskPrefixLength) {
    EXPECT_EQ(MaskPrefixLength("255.255.255.0"), 24);
    EXPECT_EQ(MaskPrefixLength("255.255.255.255"), 32);
    EXPECT_EQ(MaskPrefixLength("128.0.0.0"), 1);
    EXPECT_EQ(MaskPrefixLength("255.0.255.0"), -1);
    EXPECT_EQ(MaskPrefixLength("255.255.255"), -1);
}

}  // namespace
