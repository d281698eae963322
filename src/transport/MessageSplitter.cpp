/*
 * Rebuilds whole messages from chunks by carrying one of two partial states from one Feed call to
 * the next: a payload still short of expectedLength bytes, or a length prefix with headerBytes of
 * its four bytes. Feed finishes the payload first, then the prefix, then reads prefix-and-message
 * pairs from the rest of the chunk. Complete queues each message unless its code is the keep-alive
 * code. Reset drops both states, so the next chunk is read as starting with a prefix.
 */
#include "transport/MessageSplitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "logging/ConsoleOutput.h"
#include "transport/MessageFraming.h"

namespace {

using framing::kLengthFieldSize;

}  // namespace

std::unique_ptr<char[]> MessageSplitter::NewMessageBuffer(int length) {
    // Length 5 gives 6 bytes with byte 5 zeroed; a length under three still gets four bytes, so a
    // code can always be read.
    const auto size = static_cast<std::size_t>(std::max(length, framing::kCodeSize)) + 1;
    // The message's own bytes are all copied in before it is complete; only what follows them is zeroed.
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    const auto used = static_cast<std::size_t>(std::max(length, 0));
    std::memset(buffer.get() + used, 0, size - used);
    return buffer;
}

int MessageSplitter::ParseLength(const char* prefix) {
    // Read the way the C library's atoi reads: leading blanks, a sign, digits up to the first non-digit.
    char text[kLengthFieldSize + 1] = {};
    std::memcpy(text, prefix, kLengthFieldSize);
    // The copy adds the terminating zero that atoi needs: "0012" gives 12, "12ab" also gives 12,
    // and "abcd" gives 0, which Feed rejects.
    return std::atoi(text);
}

void MessageSplitter::Complete(std::unique_ptr<char[]> message, int length) {
    if (length >= framing::kCodeSize && std::string_view(message.get(), 3) == framing::kKeepAliveCode) {
        return;
    }
    messageBuffers.push_back(std::move(message));
    messageLengths.push_back(length);
    hasMessages = true;
}

void MessageSplitter::KeepPrefix(const char* bytes, int count) {
    std::memcpy(pendingHeader, bytes, static_cast<std::size_t>(count));
    headerBytes = count;
}

void MessageSplitter::Reset() {
    pendingPayload.reset();
    expectedLength = 0;
    payloadBytes = 0;
    headerBytes = 0;
    framingError = false;
}

bool MessageSplitter::ReadLengthField(const char* chunk, int length, int& position, int& messageLength) {
    const int left = length - position;
    // Exactly four bytes left are kept too, not parsed; the next Feed completes that prefix
    // without taking any bytes and parses it there.
    if (left <= kLengthFieldSize) {
        KeepPrefix(chunk + position, left);
        return false;
    }
    messageLength = ParseLength(chunk + position);
    position += kLengthFieldSize;
    return true;
}

bool MessageSplitter::Feed(const char* chunk, int length) {
    // Cleared on each call, so the answer covers only this chunk; messageBuffers itself is not
    // cleared here.
    hasMessages = false;
    int position = 0;

    if (expectedLength > 0) {
        const int taken = std::min(length, expectedLength - payloadBytes);
        std::memcpy(pendingPayload.get() + payloadBytes, chunk, static_cast<std::size_t>(taken));
        payloadBytes += taken;
        position = taken;
        if (payloadBytes < expectedLength) {
            return hasMessages;
        }
        Complete(std::move(pendingPayload), expectedLength);
        expectedLength = 0;
        payloadBytes = 0;
    }

    int messageLength = 0;
    if (headerBytes > 0) {
        // With "00" kept and a chunk "07abc", two bytes are taken and "0007" reads as 7.
        const int taken = std::min(kLengthFieldSize - headerBytes, length - position);
        std::memcpy(pendingHeader + headerBytes, chunk + position, static_cast<std::size_t>(taken));
        headerBytes += taken;
        position += taken;
        if (headerBytes < kLengthFieldSize) {
            return hasMessages;
        }
        messageLength = ParseLength(pendingHeader);
        headerBytes = 0;
    } else if (!ReadLengthField(chunk, length, position, messageLength)) {
        return hasMessages;
    }
    // A prefix that reads as 0 or less ends the chunk; the bytes after it are not read.
    if (messageLength <= 0) {
        framingError = true;
        return false;
    }

    for (;;) {
        // After a successful ReadLengthField at least one byte is left. Example:
        // "0005abcde0003999" queues "abcde", drops "999" and ends with no prefix kept.
        const int copied = std::min(length - position, messageLength);
        std::unique_ptr<char[]> message = NewMessageBuffer(messageLength);
        std::memcpy(message.get(), chunk + position, static_cast<std::size_t>(copied));
        position += copied;
        if (copied < messageLength) {
            pendingPayload = std::move(message);
            expectedLength = messageLength;
            payloadBytes = copied;
            return hasMessages;
        }
        Complete(std::move(message), messageLength);
        if (!ReadLengthField(chunk, length, position, messageLength)) {
            return hasMessages;
        }
        if (messageLength <= 0) {
            resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                           "allocating memory of count %lld\n", static_cast<long long>(messageLength));
            framingError = true;
            return false;
        }
    }
}
