// The side of the reconnection coordinator that a SocketWrapper calls when its connection fails. The
// coordinator (SocketReconnectionUtil) re-establishes the wrapper's connection to the same server and port and
// asks the server to resume; concurrent callers share one reconnection.
#pragma once

class ReconnectionCoordinator {
public:
    virtual ~ReconnectionCoordinator() = default;
    // Re-establishes the connection, or waits for the reconnection another thread is performing. True when the
    // wrapper's connection is usable again; false once reconnection has failed for good (every later call then
    // answers false at once).
    virtual bool CheckAndReconnect() = 0;
    // A reconnection is under way: nothing may be sent on the wrapper's connection meanwhile.
    virtual bool IsReconnecting() const { return false; }
};
