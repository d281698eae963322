/*
 * Turns chunks of disk data into the server's data blocks. The constructor derives the stream key
 * and sets up, once, the LZ4 working state and an OpenSSL AES-256-CBC context, and each Encode
 * call reuses them. Encode picks, by block type, whether the payload is copied, compressed,
 * encrypted, or compressed and then encrypted. Header sizes the block to header plus payload and
 * writes the fields little-endian. The cipher context and the scratch buffer change behind const
 * methods, so one encoder must not be used by two threads at once.
 */
#include "StreamBlockEncoder.h"

#include <lz4.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "crypto/StreamCipherConstants.h"
#include "streaming/DataBlockLayout.h"
#include "streaming/DeflatorUtil.h"

namespace {

// Only these two types need the 32-byte key and the cipher context; Plain and Compressed set up
// neither.
bool Encrypts(BlockType type) {
    return type == BlockType::Encrypted || type == BlockType::EncryptedCompressed;
}

}  // namespace

StreamBlockEncoder::StreamBlockEncoder(BlockType type, bool newerGeneration, const std::string& streamPassword)
    : type_(type), newer_(newerGeneration), key_(DeflatorUtil::StreamKey(streamPassword)) {
    // AES-256 takes exactly 32 key bytes. The check runs only for encrypting types, so Plain and
    // Compressed accept any password.
    if (Encrypts(type_) && key_.size() != 32) {
        throw std::invalid_argument("the stream password gives no AES-256 key (at most 32 characters)");
    }
    // Working memory for LZ4_compress_fast_extState, allocated only for compressing types;
    // Compress is reached only from those two cases of Encode, so the null pointer of the other
    // types is never used.
    if (type_ == BlockType::Compressed || type_ == BlockType::EncryptedCompressed) {
        compressionState_ = std::make_unique<char[]>(static_cast<std::size_t>(LZ4_sizeofState()));
    }
    // The key is set once here, and Encrypt later resets only the IV. Padding is off because
    // Encrypt pads with zero bytes itself and always passes whole 16-byte blocks, so the final
    // step adds nothing.
    if (Encrypts(type_)) {
        cipher_ = EVP_CIPHER_CTX_new();
        if (cipher_ == nullptr ||
            EVP_EncryptInit_ex(cipher_, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                               stream_cipher::kAesBinaryIv.data()) != 1 ||
            EVP_CIPHER_CTX_set_padding(cipher_, 0) != 1) {
            // The destructor does not run when the constructor throws, so the context is freed
            // here; this also covers a failed allocation, since freeing null is allowed.
            EVP_CIPHER_CTX_free(cipher_);
            throw std::runtime_error("AES set-up failed");
        }
    }
}

// cipher_ stays null for non-encrypting types, which EVP_CIPHER_CTX_free accepts.
StreamBlockEncoder::~StreamBlockEncoder() {
    EVP_CIPHER_CTX_free(cipher_);
}

// LZ4's worst-case output size. It is used both to size the output and as the capacity handed to
// LZ4, so the output can always hold the compressed data.
std::size_t StreamBlockEncoder::CompressBound(std::size_t length) {
    return static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(length)));
}

std::size_t StreamBlockEncoder::Compress(const std::uint8_t* data, std::size_t length, std::uint8_t* out) const {
    const int size = LZ4_compress_fast_extState(compressionState_.get(), reinterpret_cast<const char*>(data),
                                                reinterpret_cast<char*>(out), static_cast<int>(length),
                                                static_cast<int>(CompressBound(length)), 1);
    // LZ4 returns 0 when the data did not fit or the input was rejected; that becomes an exception
    // rather than a zero-length payload.
    if (size <= 0) {
        throw std::runtime_error("LZ4 compression failed");
    }
    return static_cast<std::size_t>(size);
}

void StreamBlockEncoder::Encrypt(const std::uint8_t* data, std::size_t length, std::uint8_t* out) const {
    // Zero bytes round the data up to whole cipher blocks; the block length field says how much is disk data.
    const std::size_t whole = length / 16 * 16;
    std::uint8_t tail[16] = {};
    std::memcpy(tail, data + whole, length - whole);
    // The written counters chain the output positions. The tail step is skipped when length is a
    // multiple of 16, so for length 32 exactly 32 bytes come out. With padding off, Final writes 0
    // bytes but must still succeed.
    int written = 0;
    int tailWritten = 0;
    int finalWritten = 0;
    // Only the initialisation value is set again: the key schedule stays.
    if (EVP_EncryptInit_ex(cipher_, nullptr, nullptr, nullptr, stream_cipher::kAesBinaryIv.data()) != 1 ||
        EVP_EncryptUpdate(cipher_, out, &written, data, static_cast<int>(whole)) != 1 ||
        (whole < length && EVP_EncryptUpdate(cipher_, out + written, &tailWritten, tail, sizeof tail) != 1) ||
        EVP_EncryptFinal_ex(cipher_, out + written + tailWritten, &finalWritten) != 1) {
        throw std::runtime_error("AES encryption failed");
    }
}

void StreamBlockEncoder::Header(std::vector<std::uint8_t>& block, std::int64_t blockNumber, std::int64_t blockLength,
                                std::int32_t h, bool encrypted, std::size_t payloadLength) const {
    // Only the header bytes are zeroed, because a reused block may still hold an earlier block's
    // bytes there; the payload is left as it is, which is what lets Compress write into it before
    // Header runs.
    const std::size_t payloadOffset = data_block::PayloadOffset(newer_);
    block.resize(payloadOffset + payloadLength);
    std::fill(block.begin(), block.begin() + static_cast<long>(payloadOffset), std::uint8_t{0});
    data_block::StoreLittleEndian(block.data() + data_block::kBlockNumberOffset, blockNumber);
    data_block::StoreLittleEndian(block.data() + data_block::kBlockLengthOffset, blockLength);
    // h is 0 for plain blocks and the compressed length for compressed ones; for encrypted blocks
    // Encode chooses it by generation.
    data_block::StoreLittleEndian(block.data() + data_block::kDecodeOffset, h);
    data_block::StoreLittleEndian<std::int32_t>(block.data() + data_block::kEncryptedFlagOffset, encrypted ? 1 : 0);
    // Only the newer generation's header carries a type byte, and PayloadOffset is computed per
    // generation.
    if (newer_) {
        block[data_block::kTypeOffset] = static_cast<std::uint8_t>(type_);
    }
}

void StreamBlockEncoder::Encode(std::int64_t blockNumber, const std::uint8_t* data, std::size_t length,
                                std::vector<std::uint8_t>& block) const {
    const std::size_t payloadOffset = data_block::PayloadOffset(newer_);
    const auto blockLength = static_cast<std::int64_t>(length);
    switch (type_) {
        case BlockType::Plain:
            Header(block, blockNumber, blockLength, 0, false, length);
            std::copy(data, data + length, block.begin() + static_cast<long>(payloadOffset));
            break;
        case BlockType::Compressed: {
            // Compressed straight into the block, which is then cut to the compressed length.
            block.resize(payloadOffset + CompressBound(length));
            const std::size_t size = Compress(data, length, block.data() + payloadOffset);
            // Header's resize keeps the compressed bytes already in place and only trims the
            // vector to offset plus size.
            Header(block, blockNumber, blockLength, static_cast<std::int32_t>(size), false, size);
            break;
        }
        // The payload is the rounded length: 100 bytes of data give a 112-byte payload, while the
        // length field keeps 100.
        case BlockType::Encrypted:
            // The older generation reads a non-zero h as "compressed".
            Header(block, blockNumber, blockLength, newer_ ? static_cast<std::int32_t>(length) : 0, true,
                   Rounded(length));
            Encrypt(data, length, block.data() + payloadOffset);
            break;
        case BlockType::EncryptedCompressed: {
            // The data is compressed into the scratch buffer first, because the block's payload
            // area receives the ciphertext. A compressed size of 1000 gives h 1000 and a 1008-byte
            // payload.
            compressed_.resize(CompressBound(length));
            const std::size_t size = Compress(data, length, compressed_.data());
            Header(block, blockNumber, blockLength, static_cast<std::int32_t>(size), true, Rounded(size));
            Encrypt(compressed_.data(), size, block.data() + payloadOffset);
            break;
        }
    }
}

// Builds into a fresh vector, so nothing is reused between calls.
std::vector<std::uint8_t> StreamBlockEncoder::Encode(std::int64_t blockNumber, const std::uint8_t* data,
                                                     std::size_t length) const {
    std::vector<std::uint8_t> block;
    Encode(blockNumber, data, length, block);
    return block;
}

// The marker payload is the three characters without the terminating null. All header numbers are
// zero, and the block is neither compressed nor encrypted, whatever the encoder's type.
std::vector<std::uint8_t> StreamBlockEncoder::EndOfData() const {
    static constexpr char kMarker[] = "R30";
    std::vector<std::uint8_t> block;
    Header(block, 0, 0, 0, false, 3);
    std::copy(kMarker, kMarker + 3, block.begin() + static_cast<long>(data_block::PayloadOffset(newer_)));
    return block;
}
