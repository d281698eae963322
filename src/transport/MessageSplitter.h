// Reassembles framed messages (four-digit length, then the message) from a byte stream that arrives in chunks
// of any size: a length prefix or a message may be split across any number of chunks. Keep-alive messages
// (code "999") are dropped here.
#pragma once

#include <memory>
#include <vector>

class MessageSplitter {
public:
    // Feeds one chunk. Complete messages are appended to messageBuffers / messageLengths in arrival order; the
    // answer tells whether this chunk completed at least one. A length prefix that does not read as a number of
    // at least 1 sets framingError and answers false.
    bool Feed(const char* chunk, int length);
    // Abandons a half-received message and a split prefix, and clears framingError (after a reconnection).
    void Reset();

    // The message being assembled: `expectedLength` bytes (0 when none), `payloadBytes` of them received.
    std::unique_ptr<char[]> pendingPayload;
    // A length prefix split across chunks: `headerBytes` of its four bytes received.
    char pendingHeader[4] = {};
    int expectedLength = 0;
    int payloadBytes = 0;
    int headerBytes = 0;
    bool hasMessages = false;
    bool framingError = false;
    // Complete messages, in arrival order. Each buffer holds at least three bytes (the code) and a zero byte
    // after the message, so a handler may read a code and treat a body as text without reading past the buffer.
    std::vector<std::unique_ptr<char[]>> messageBuffers;
    std::vector<int> messageLengths;

private:
    static std::unique_ptr<char[]> NewMessageBuffer(int length);
    static int ParseLength(const char* prefix);
    void Complete(std::unique_ptr<char[]> message, int length);
    void KeepPrefix(const char* bytes, int count);
    // Reads the length field at `position` and moves past it; with four bytes or fewer left, keeps them as a
    // split prefix instead and answers false.
    bool ReadLengthField(const char* chunk, int length, int& position, int& messageLength);
};
