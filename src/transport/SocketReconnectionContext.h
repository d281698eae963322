// What a socket in keep-alive mode asks when its keep-alive cannot be sent: the coordinator that re-establishes
// the connection. No coordinator of this kind is attached to any socket by the console itself; the interface is
// the contract the keep-alive path relies on (see PosixLarkspurSocket::ReconnectForKeepAlive).
#pragma once

#include <string>

#include "transport/SocketHandle.h"

class SocketReconnectionContext {
public:
    // Answers of GetReconnectionStatus.
    static constexpr int kNewKey = 2;
    static constexpr int kUnchanged = 3;
    static constexpr int kReconnectionNeeded = 4;

    virtual ~SocketReconnectionContext() = default;

    // The state of the connection known by `key`: kReconnectionNeeded, kUnchanged, kNewKey (with the new key in
    // `newKey`), or anything else for "nothing to do".
    virtual int GetReconnectionStatus(const std::string& key, std::string& newKey) = 0;
    // Called before a reconnection starts.
    virtual void CheckReconnection() = 0;
    // Re-establishes the connection; the new handle goes to `newSocket`. False when it could not be done.
    virtual bool ReestablishConnection(SocketHandle& newSocket, int argument) = 0;
    // Called after ReestablishConnection, whatever it answered.
    virtual void FinishReconnection() = 0;
    // Free-form queries the socket passes on (LarkspurSocket::ContextCheck and ContextNotify).
    virtual bool Check(int a, bool flag, int b) = 0;
    virtual bool Notify(int a, int b, int c) = 0;
};
