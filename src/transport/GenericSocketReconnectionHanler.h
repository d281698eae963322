// Performs the steps of a reconnection on a socket wrapper's own connection: the wrapper connects again to the
// same server, the reconnect request ("69A" with the session identifier) goes out directly on the new socket, and
// what the server answers is read through the wrapper's splitter and handed to its ProcessBuffer, which reports
// the acknowledgement ("692") back through AcknowledgementReceived.
//
// Every connect and wait ends at the attempt's deadline, and a wait ends soon after the wrapper is asked to stop
// or its reconnection is switched off.
#pragma once

#include "transport/SocketReconnectionHandler.h"

class GenericSocketReconnectionHanler : public SocketReconnectionHandler {
public:
    void SetOwner(SocketWrapper* owner, bool isProxy) override;
    SocketHandle InitializingSocket(const std::string& host, int port, int mode, int interval,
                                    const std::string& displayName) override;
    void SendReconnectProtocol(std::string& errorText) override;
    bool WaitingForReconnectAck() override;
    void CloseSockets() override;
    bool IsSocketInitialized() override;
    bool ReceiveReconnectAck() override;

    // The wrapper is being stopped, its owner cancelled, or it no longer reconnects: no attempt may go on.
    bool ReconnectionAbandoned() const;

    // The handle of the re-established connection.
    SocketHandle socketHandle = INVALID_SOCKET;

private:
    SocketWrapper* owner_ = nullptr;
};
