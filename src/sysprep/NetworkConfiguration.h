// Applying the operator's settings to one adapter: a static address with iproute2, or DHCP with the console's
// DHCP client, then the name servers in the resolver's configuration file. Every step's exit status is checked;
// the first failing step ends the run, and the tool's error goes to the log.
#pragma once

#include <string>

#include "sysprep/NetworkSettings.h"

struct NetworkConfigurationOutcome {
    bool Succeeded = false;
    std::string Failure;  // the failing check or step and the tool's error; "" on success
};

// Checks the settings (CheckNetworkSettings, and that the adapter is one ListNetworkAdapters lists) and applies
// them when they pass; a value that fails the check changes nothing. Static mode ends the console's DHCP client
// for the adapter, replaces its IPv4 addresses and sets the default route when a gateway is given. Name servers
// are written only when they are given by hand and the primary is not empty. Blocks until the DHCP client has a
// lease (bounded): run it off the UI thread.
NetworkConfigurationOutcome ConfigureNetworkAdapter(const NetworkSettings& settings);

// The dotted mask's prefix length ("255.255.255.0" is 24); -1 unless it is a contiguous mask.
int MaskPrefixLength(const std::string& mask);
