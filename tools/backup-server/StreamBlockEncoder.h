// Builds the data blocks the server streams: the block header, the decode header of the server's generation and
// the payload, compressed with LZ4 (block format) and/or encrypted with AES-256-CBC under the stream key. The
// encryption is done with OpenSSL directly, so the client's cipher objects are checked against an independent
// implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ServerConfig.h"

class StreamBlockEncoder {
public:
    // `streamPassword` is the plain password (empty: the built-in default). Throws std::invalid_argument when
    // encrypting blocks and the password gives no AES-256 key (more than 32 characters).
    StreamBlockEncoder(BlockType type, bool newerGeneration, const std::string& streamPassword);

    // One data block carrying `length` bytes of disk data for block `blockNumber`.
    std::vector<std::uint8_t> Encode(std::int64_t blockNumber, const std::uint8_t* data, std::size_t length) const;
    // The block whose payload marks the end of the data.
    std::vector<std::uint8_t> EndOfData() const;

private:
    std::vector<std::uint8_t> Header(std::int64_t blockNumber, std::int64_t blockLength, std::int32_t h, bool encrypted,
                                     std::size_t payloadLength) const;
    std::vector<std::uint8_t> Encrypt(const std::uint8_t* data, std::size_t length) const;

    BlockType type_;
    bool newer_;
    std::string key_;
};
