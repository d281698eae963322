// The settings the operator gives an adapter, and the check that every value may be applied before anything runs.
#pragma once

#include <string>

struct NetworkSettings {
    std::string Adapter;                      // the interface name
    bool ObtainAddressAutomatically = false;  // DHCP; else the static values below
    std::string IpAddress;
    std::string SubnetMask;
    std::string DefaultGateway;           // empty: no default route
    bool ObtainDnsAutomatically = false;  // else the name servers below; an empty primary leaves them alone
    std::string PrimaryDns;
    std::string AlternativeDns;
};

// "" when the values may be applied; else the message for the operator, naming the field (as the dialog labels
// it) that holds a value that is not a dotted IPv4 address, not a unicast host address, not a contiguous mask,
// or a gateway outside the address's subnet. Values that the chosen modes do not use are not checked.
std::string CheckNetworkSettings(const NetworkSettings& settings);
