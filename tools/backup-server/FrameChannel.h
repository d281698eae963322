// What a server session needs from its connection: frames out, and a way to end the connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FrameChannel {
public:
    virtual ~FrameChannel() = default;
    // A textual response: "C86", the code and XML as "106" chunks, "C87".
    virtual void SendResponse(const std::string& code, const std::string& xml) = 0;
    // A data block: "B82", the block as "106" chunks, "B83".
    virtual void SendBlock(const std::vector<std::uint8_t>& block) = 0;
    // The first half of a data block's frames, ending inside a frame (the fault of a reset in mid-block).
    virtual void SendHalfBlock(const std::vector<std::uint8_t>& block) = 0;
    // One frame with a bare code ("692").
    virtual void SendCode(const std::string& code) = 0;
    // One frame with a code and a payload, outside any answer or block (the faults of the client's tests).
    virtual void SendCodedFrame(const std::string& code, const std::string& payload) = 0;
    // Ends the connection in order, or with a reset (the fault the tests provoke). What was sent before a reset
    // reaches the client first.
    virtual void Close(bool reset) = 0;
};
