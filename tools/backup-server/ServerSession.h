// One client's session with the reference server: authorization, restore points, disk list, the disk answer and
// the data stream, which runs on a thread of its own so that "R31" and "R32" are heard while blocks leave.
// A session outlives its connection: a client that reconnects names it ("69A" with the session identifier) and
// resumes the stream with "R32".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "BackupCatalog.h"
#include "DiskImageSource.h"
#include "EncodedBlockStore.h"
#include "FrameChannel.h"
#include "ServerConfig.h"
#include "ServerFaults.h"

class ServerSession {
public:
    using Logger = std::function<void(const std::string&)>;

    // `encoded` holds the blocks encoded beforehand (empty unless the server was told to encode them).
    ServerSession(const ServerConfig& config, const BackupCatalog& catalog, const EncodedBlockStore& encoded,
                  const ServerFaults& faults, Logger log);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // The connection that carries the session from now on.
    void Attach(FrameChannel* channel);
    // The connection has ended: the stream it carried stops.
    void Detach(FrameChannel* channel);

    // How the session answers a new connection that asks to resume it ("69A"): as the faults say, else with
    // "692".
    enum class ResumeAnswer { Acknowledge, AcknowledgeThenReset, Refuse, Ignore };
    ResumeAnswer AnswerResume();

    // Handles one request from the client and answers on the attached connection.
    void OnRequest(const std::string& code, const std::string& body);

    // Empty until the client is authorized.
    std::string Id() const;
    // The client closed the session, or left without being authorized: it cannot be resumed.
    bool Ended() const;

private:
    void Authenticate(const std::string& body);
    void ListRestorePoints();
    void SendDiskList(const std::string& body);
    void PrepareDisk(const std::string& body);
    // Streams every allocated block after `lastWritten` (-1: from the start), then the end-of-data marker.
    void StartStream(std::int64_t lastWritten);
    // Ends the stream and waits for it; any thread may call it, also several at once.
    void StopStream();
    void StopStreamLocked();  // the caller holds streamerMutex_
    // Runs on the stream thread; the block counters and fault flags are its own.
    void Stream(std::stop_token stop, FrameChannel& channel, std::int64_t lastWritten);
    // Whether a reset fault is due now that this stream has sent `sentByStream` blocks.
    bool ResetDue(std::int64_t sentByStream);
    void Respond(const std::string& code, const std::string& xml);
    // The answer of the EndlessText fault: "C86", then "106" frames until the client ends the connection.
    void RespondEndlessly();

    const ServerConfig& config_;
    const BackupCatalog& catalog_;
    const EncodedBlockStore& encoded_;
    const ServerFaults& faults_;
    Logger log_;

    mutable std::mutex mutex_;
    FrameChannel* channel_ = nullptr;
    std::string id_;
    std::optional<CatalogEntry> point_;
    std::unique_ptr<DiskImageSource> disk_;
    std::string diskPath_;
    std::int64_t blocksSent_ = 0;  // over the whole session, for the faults
    bool resetDone_ = false;
    bool stallDone_ = false;
    std::atomic<int> resumeRequests_{0};  // "69A" naming this session
    std::atomic<bool> ackResetDone_{false};
    bool closed_ = false;

    std::mutex stallMutex_;
    std::condition_variable_any stallWake_;
    std::mutex streamerMutex_;  // taken before mutex_ where both are
    std::jthread streamer_;
};
