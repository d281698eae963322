// One client connection of the reference server: a SocketWrapper over the accepted socket whose receive loop
// hands every request to the session the connection carries, and which frames the session's answers and data
// blocks. A connection that opens with "69A" and a known session identifier takes that session over and is told
// so with "692"; one that names no known session is reset.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrameChannel.h"
#include "ServerFaults.h"
#include "ServerSession.h"
#include "transport/SocketWrapper.h"

class ServerConnection : public SocketWrapper, public FrameChannel {
public:
    using SessionLookup = std::function<std::shared_ptr<ServerSession>(const std::string& id)>;

    ServerConnection(SocketHandle handle, std::shared_ptr<ServerSession> session, SessionLookup lookup,
                     const ServerFaults& faults, ServerSession::Logger log);
    ~ServerConnection() override;

    // Receives and handles requests until the connection ends.
    void Serve();

    void ProcessBuffer(const char* message, int length) override;
    void SendResponse(const std::string& code, const std::string& xml) override;
    void SendBlock(const std::vector<std::uint8_t>& block) override;
    void SendHalfBlock(const std::vector<std::uint8_t>& block) override;
    void SendCode(const std::string& code) override;
    void SendCodedFrame(const std::string& code, const std::string& payload) override;
    void Close(bool reset) override;

    const std::shared_ptr<ServerSession>& Session() const { return session_; }

private:
    // The bytes as "106" chunks, with the optional keep-alive frames between them; the caller holds sendMutex_.
    void SendChunks(const char* data, std::size_t length);
    void SendFrame(std::string_view code, std::string_view payload = {});
    // `begin`, the bytes as "106" chunks, `end`; the caller holds sendMutex_.
    void SendFramed(std::string_view begin, const char* data, std::size_t length, std::string_view end);
    // The frames SendFramed sends, put into wire_ as one run of bytes; answers its size.
    std::size_t FrameIntoWire(std::string_view begin, const char* data, std::size_t length, std::string_view end);
    // A connection that opens with "69A" asks to resume the session `key` names.
    void Resume(const std::string& key);

    std::shared_ptr<ServerSession> session_;
    SessionLookup lookup_;
    const ServerFaults& faults_;
    ServerSession::Logger log_;
    std::mutex sendMutex_;
    std::vector<char> wire_;  // the frames of one answer or data block; guarded by sendMutex_
    bool firstMessage_ = true;
};
