// The TCP socket interface of the transport layer (IPv4). It sets connections up with fixed options, listens and
// accepts, sends and receives with the layer's retry rules, sets time-outs, closes in order, and keeps the
// bookkeeping a keep-alive thread needs. It owns no framing: message boundaries belong to SocketWrapper.
//
// Set-up failures throw a text message (std::string) that starts with an "LK" code and four digits. Data
// operations never throw: they return a byte count, 0 for a connection closed by the peer and -1 for an error,
// and leave the system's error number for GetLastError.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "transport/SocketHandle.h"

class LKKeepAliveThread;
class SocketReconnectionContext;

class LarkspurSocket {
public:
    // Connection modes of ConnectServer.
    static constexpr int kPlainConnection = 0;
    static constexpr int kKeepAliveConnection = 1;  // starts a keep-alive thread
    static constexpr int kPauseOnFailure = 2;       // a failed set-up closes with the keep-alive paused
    static constexpr int kPauseAndFlagOnFailure = 3;

    // Releases the object's own texts only; connections are closed by their owners.
    virtual ~LarkspurSocket() = default;

    // Creates a socket, binds it to `bindAddress` (dotted IPv4; empty = any address) and `port`, and listens.
    virtual void Listen(int port, const std::string& bindAddress) = 0;
    // Accepts the next connection on the listening socket; the peer's dotted address goes to `clientAddress`.
    virtual SocketHandle AcceptIPv4Connection(std::string& clientAddress) = 0;
    // Receives what is waiting (or, with nothing waiting, the next data to arrive) into a new buffer. `length`
    // becomes the byte count, 0 or -1. The buffer is returned in every case.
    virtual std::unique_ptr<char[]> ReceiveAvailable(SocketHandle socket, int& length) = 0;
    // One receive into the caller's buffer (with the non-blocking retry loop when `retry` is set).
    virtual int Receive(SocketHandle socket, char* buffer, int size, bool retry) = 0;
    // Connects to `host` (name or dotted address) and `port`; returns the new handle. `displayName` names the
    // server in the connect failure message.
    virtual SocketHandle ConnectServer(const std::string& host, int port, int mode, int keepAliveInterval,
                                       const std::string& displayName) = 0;
    // Sends the whole buffer; returns the bytes sent, 0 or -1.
    virtual int SendData(SocketHandle socket, const char* buffer, int length) = 0;
    // Orderly close; `socket` becomes INVALID_SOCKET. `callerFile` and `callerLine` identify the caller in
    // diagnostics. `secondFlag` has no effect.
    virtual void CloseSocket(const char* callerFile, int callerLine, SocketHandle& socket, bool pauseKeepAlive,
                             bool secondFlag) = 0;
    // Pauses (true) or ends (false) the keep-alive thread; nothing without keep-alive.
    virtual void StopKeepAlive(bool pauseOnly) = 0;
    // The error number of the most recent failing call.
    virtual int GetLastError() = 0;
    // Receive and send time-outs in seconds (0 = none). Failures throw LK0148 / LK0149.
    virtual void SetReceiveTimeout(SocketHandle socket, int seconds) = 0;
    virtual void SetSendTimeout(SocketHandle socket, int seconds) = 0;
    // A TCP socket with keep-alive on, lingering off and no send delay; option failures are only recorded.
    virtual SocketHandle CreateSocket() = 0;
    // Tries a connection to `address` (IPv4, network byte order) and `port` and closes it: 0 or -1.
    virtual int ProbeConnection(std::uint32_t address, int port) = 0;
    // The system's text for GetLastError(); empty when there was no error.
    virtual std::string GetLastErrorText() = 0;
    virtual void SetLastSendTime(std::time_t seconds) = 0;
    virtual std::time_t GetLastSendTime() = 0;
    virtual void SetLastReceiveTime(std::time_t seconds) = 0;
    virtual std::time_t GetLastReceiveTime() = 0;
    virtual void SetSendInProgress(bool inProgress) = 0;
    virtual bool IsSendInProgress() = 0;
    // Switches the socket between blocking and non-blocking mode; a failure is recorded and changes nothing.
    virtual void SetBlocking(SocketHandle socket, bool blocking) = 0;
    // Lets go of the keep-alive thread, leaving it running (true) or ending it (false).
    virtual void ReleaseKeepAlive(bool keepRunning) = 0;
    virtual void SetSpareFlag(bool value) = 0;
    virtual bool GetSpareFlag() = 0;
    // Why the last connect failed: 1 no socket, 2 local bind, 3 address not available or network unreachable,
    // 4 any other connect failure; 0 when none failed.
    virtual int GetConnectFailureKind() = 0;
    // Asks the reconnection context to re-establish the connection for the keep-alive thread. Results: 5 no
    // context or re-establishing failed (keep-alive is then off), 6 reconnected (`newSocket` set), 3 as the
    // context answered, 2 the context gave a new key, 0 nothing to do.
    virtual int ReconnectForKeepAlive(SocketHandle& newSocket, int argument) = 0;
    // Attaches the coordinator (when not null) and its key; passes the two values on to a running keep-alive.
    virtual void SetReconnectionContext(SocketReconnectionContext* context, const std::string& key,
                                        int reconnectOnFailure, int reconnectArgument) = 0;
    // Forwarded to the context; false without one.
    virtual bool ContextCheck(int a, int b) = 0;
    virtual bool ContextNotify(int a, int b, int c) = 0;
    // Gives a running keep-alive the new connection and key and lets it run again.
    virtual void ResumeKeepAlive(SocketHandle socket, const std::string& key) = 0;
    virtual void SetKeepAliveEnabled(bool enabled) = 0;
    virtual bool IsKeepAliveEnabled() = 0;
    // Always false.
    virtual bool GetReservedFlag() = 0;
    // Does nothing.
    virtual void Reserved() = 0;
    // Asks the keep-alive thread to end and returns it (null without one). The thread deletes itself when it
    // ends: the pointer is only good until then.
    virtual LKKeepAliveThread* InterruptKeepAlive() = 0;
    // Called by a keep-alive thread of this socket as the last thing before it ends, so that the socket stops
    // using it.
    virtual void KeepAliveThreadEnded(LKKeepAliveThread* thread) = 0;
};
