/*
 * Runs the reference backup server. Each accepted connection gets a detached thread and a fresh
 * ServerSession. Sessions are registered in a map so that any connection can find one by id
 * through FindSession, which also drops ended sessions. While a connection is serving, its address
 * sits in a set, so the optional SIGUSR1 thread can close every live connection. Separate mutexes
 * guard the log, the session map and the connection set.
 */
#include "BackupServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>

#include "ServerConnection.h"

BackupServer::BackupServer(ServerConfig config, const std::string& root, ServerFaults faults)
    : config_(std::move(config)), catalog_(root), faults_(std::move(faults)) {
    if (faults_.ResetOnSignal) {
        // Blocked before any thread starts, so that every thread inherits the mask and only sigwait takes it.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    }
}

std::size_t BackupServer::EncodeBeforehand() {
    return encoded_.EncodeAll(catalog_, config_);
}

void BackupServer::Listen(const std::string& address, int port) {
    listener_.Listen(port, address);
}

int BackupServer::Port() const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Asks the socket for the port it is actually bound to; returns -1 if the query fails.
    if (::getsockname(listener_.ListenSocket(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return -1;
    }
    return ntohs(bound.sin_port);
}

void BackupServer::Log(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
    // The lock covers both the print and the flush, so lines from concurrent connection threads
    // never interleave.
    std::lock_guard lock(logMutex_);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
    std::fflush(stderr);
}

std::shared_ptr<ServerSession> BackupServer::FindSession(const std::string& id) {
    std::lock_guard lock(sessionsMutex_);
    // The loop advances either through the iterator that erase returns or through ++it, never
    // both, so no entry is skipped.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        const std::shared_ptr<ServerSession>& session = it->second;
        if (session->Ended()) {
            it = sessions_.erase(it);
            continue;
        }
        // An empty id matches nothing, so FindSession("") only prunes ended sessions.
        if (!id.empty() && session->Id() == id) {
            return session;
        }
        ++it;
    }
    return nullptr;
}

void BackupServer::Run() {
    if (faults_.ResetOnSignal) {
        std::thread([this] { ResetConnectionsOnSignal(); }).detach();
    }
    for (;;) {
        std::string peer;
        SocketHandle handle = INVALID_SOCKET;
        try {
            handle = listener_.AcceptIPv4Connection(peer);
        } catch (const std::string& error) {
            Log(error);
            continue;
        }
        // peer is captured by value because the logger outlives this loop iteration inside the
        // serving thread.
        auto log = [this, peer](const std::string& line) { Log(peer + " " + line); };
        auto session = std::make_shared<ServerSession>(config_, catalog_, encoded_, faults_, log);
        FindSession("");  // forgets the sessions that have ended
        {
            std::lock_guard lock(sessionsMutex_);
            // Keyed by the session's own address, which stays unique while the map's shared_ptr
            // keeps the session alive.
            sessions_[session.get()] = session;
        }
        // The thread is detached and never joined, so this object must outlive every serving
        // thread.
        std::thread([this, handle, session, log]() mutable { Serve(handle, std::move(session), log); }).detach();
    }
}

void BackupServer::Serve(SocketHandle handle, std::shared_ptr<ServerSession> session,
                         const ServerSession::Logger& log) {
    ServerConnection connection(
        handle, std::move(session), [this](const std::string& id) { return FindSession(id); }, faults_, log);
    {
        std::lock_guard lock(connectionsMutex_);
        // The pointer refers to a stack object, so it must leave the set under the same mutex
        // before Serve returns.
        connections_.insert(&connection);
    }
    connection.Serve();
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(&connection);
}

void BackupServer::ResetConnectionsOnSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    // Blocks until SIGUSR1 arrives; the loop ends only if sigwait fails.
    for (int signal = 0; sigwait(&signals, &signal) == 0;) {
        std::lock_guard lock(connectionsMutex_);
        for (ServerConnection* connection : connections_) {
            // Runs under connectionsMutex_, so no connection can leave the set and be destroyed
            // while it is being closed.
            connection->Close(true);
        }
        Log("fault: SIGUSR1 reset " + std::to_string(connections_.size()) + " connections");
    }
}
