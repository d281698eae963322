// The DHCP client (isc-dhcp-client's dhclient) that the console runs for an adapter. Its pid, lease and
// configuration files live in the runtime folder /run/resurgo/dhcp under the adapter's name, so the console
// knows which adapters a client of its own serves, also when the dialog is opened again.
#pragma once

#include <string>
#include <vector>

// True while a client started by StartDhcpClient for `adapter` is running.
bool DhcpClientRuns(const std::string& adapter);

// Starts a client for `adapter` and waits (at most about half a minute) for its first lease; the client then
// goes on in the background renewing it. Non-empty `nameServers` replace the servers the DHCP server offers.
// Throws std::runtime_error with the client's own output when no lease was obtained; no client is left then.
void StartDhcpClient(const std::string& adapter, const std::vector<std::string>& nameServers);

// Ends the client serving `adapter`, if any, without releasing its lease, and waits until it is gone.
// Throws std::runtime_error when it cannot be ended.
void StopDhcpClient(const std::string& adapter);
