// Builds the data blocks the server streams: the block header, the decode header of the server's generation and
// the payload, compressed with LZ4 (block format) and/or encrypted with AES-256-CBC under the stream key. The
// encryption is done with OpenSSL directly, so the client's cipher objects are checked against an independent
// implementation.
//
// An encoder serves one stream at a time: its compression state, cipher context and scratch buffer are set up
// once and reused for every block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "ServerConfig.h"

class StreamBlockEncoder {
public:
    // `streamPassword` is the plain password (empty: the built-in default). Throws std::invalid_argument when
    // encrypting blocks and the password gives no AES-256 key (more than 32 characters).
    StreamBlockEncoder(BlockType type, bool newerGeneration, const std::string& streamPassword);
    ~StreamBlockEncoder();
    StreamBlockEncoder(const StreamBlockEncoder&) = delete;
    StreamBlockEncoder& operator=(const StreamBlockEncoder&) = delete;

    // One data block carrying `length` bytes of disk data for block `blockNumber`, built in `block` (whose
    // storage is reused from call to call).
    void Encode(std::int64_t blockNumber, const std::uint8_t* data, std::size_t length,
                std::vector<std::uint8_t>& block) const;
    std::vector<std::uint8_t> Encode(std::int64_t blockNumber, const std::uint8_t* data, std::size_t length) const;
    // The block whose payload marks the end of the data.
    std::vector<std::uint8_t> EndOfData() const;

private:
    // Sizes `block` for the header and `payloadLength` bytes of payload and fills in the header.
    void Header(std::vector<std::uint8_t>& block, std::int64_t blockNumber, std::int64_t blockLength, std::int32_t h,
                bool encrypted, std::size_t payloadLength) const;
    // LZ4 of `length` bytes into `out` (at least CompressBound(length) bytes); the compressed length.
    std::size_t Compress(const std::uint8_t* data, std::size_t length, std::uint8_t* out) const;
    // AES-256-CBC of `length` bytes, rounded up to whole cipher blocks with zero bytes, into `out` (at least the
    // rounded length); a fresh chain from the fixed initialisation value for every block.
    void Encrypt(const std::uint8_t* data, std::size_t length, std::uint8_t* out) const;
    static std::size_t CompressBound(std::size_t length);
    static std::size_t Rounded(std::size_t length) { return (length + 15) / 16 * 16; }

    BlockType type_;
    bool newer_;
    std::string key_;
    std::unique_ptr<char[]> compressionState_;
    EVP_CIPHER_CTX* cipher_ = nullptr;
    mutable std::vector<std::uint8_t> compressed_;
};
