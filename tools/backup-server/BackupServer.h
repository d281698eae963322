// The reference backup server: listens on one address and port, serves every client on a thread of its own and
// keeps the sessions so that a client can resume one on a new connection.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "BackupCatalog.h"
#include "EncodedBlockStore.h"
#include "ServerConfig.h"
#include "ServerFaults.h"
#include "ServerSession.h"
#include "transport/PosixLarkspurSocket.h"

class ServerConnection;

class BackupServer {
public:
    BackupServer(ServerConfig config, const std::string& root, ServerFaults faults);

    // Listens on `address` and `port` (0: a free port); throws the socket layer's text message on failure.
    void Listen(const std::string& address, int port);
    // The port listened on.
    int Port() const;
    // Encodes every disk of every restore point now, so that streams only send (for benchmarks); answers the
    // number of blocks encoded.
    std::size_t EncodeBeforehand();
    // Accepts and serves clients until the process ends.
    void Run();

    // Writes one line of the request log (standard error), with the time.
    void Log(const std::string& line);

private:
    std::shared_ptr<ServerSession> FindSession(const std::string& id);
    // Serves one accepted connection until it ends.
    void Serve(SocketHandle handle, std::shared_ptr<ServerSession> session, const ServerSession::Logger& log);
    // Waits for SIGUSR1 and resets every connection at each (the fault --reset-on-signal).
    void ResetConnectionsOnSignal();

    ServerConfig config_;
    BackupCatalog catalog_;
    EncodedBlockStore encoded_;
    ServerFaults faults_;
    PosixLarkspurSocket listener_;
    std::mutex sessionsMutex_;
    // Kept until they end, so that a client can resume one after losing its connection.
    std::map<ServerSession*, std::shared_ptr<ServerSession>> sessions_;
    std::mutex logMutex_;
    std::mutex connectionsMutex_;
    std::set<ServerConnection*> connections_;  // those being served
};
