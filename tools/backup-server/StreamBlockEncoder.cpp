#include "StreamBlockEncoder.h"

#include <lz4.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "crypto/StreamCipherConstants.h"
#include "streaming/DataBlockLayout.h"
#include "streaming/DeflatorUtil.h"

namespace {

std::vector<std::uint8_t> Compress(const std::uint8_t* data, std::size_t length) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(length))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(length), static_cast<int>(out.size()));
    if (size <= 0) {
        throw std::runtime_error("LZ4 compression failed");
    }
    out.resize(static_cast<std::size_t>(size));
    return out;
}

}  // namespace

StreamBlockEncoder::StreamBlockEncoder(BlockType type, bool newerGeneration, const std::string& streamPassword)
    : type_(type), newer_(newerGeneration), key_(DeflatorUtil::StreamKey(streamPassword)) {
    if ((type_ == BlockType::Encrypted || type_ == BlockType::EncryptedCompressed) && key_.size() != 32) {
        throw std::invalid_argument("the stream password gives no AES-256 key (at most 32 characters)");
    }
}

std::vector<std::uint8_t> StreamBlockEncoder::Encrypt(const std::uint8_t* data, std::size_t length) const {
    // Zero bytes round the data up to whole cipher blocks; the block length field says how much is disk data.
    std::vector<std::uint8_t> plain(data, data + length);
    plain.resize((length + 15) / 16 * 16, 0);
    std::vector<std::uint8_t> out(plain.size() + 16);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    int written = 0;
    int tail = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key_.data()),
                           stream_cipher::kAesBinaryIv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data(), &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &tail) != 1) {
        throw std::runtime_error("AES encryption failed");
    }
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

std::vector<std::uint8_t> StreamBlockEncoder::Header(std::int64_t blockNumber, std::int64_t blockLength, std::int32_t h,
                                                     bool encrypted, std::size_t payloadLength) const {
    const std::size_t payloadOffset = data_block::PayloadOffset(newer_);
    std::vector<std::uint8_t> block(payloadOffset + payloadLength, 0);
    data_block::StoreLittleEndian(block.data() + data_block::kBlockNumberOffset, blockNumber);
    data_block::StoreLittleEndian(block.data() + data_block::kBlockLengthOffset, blockLength);
    data_block::StoreLittleEndian(block.data() + data_block::kDecodeOffset, h);
    data_block::StoreLittleEndian<std::int32_t>(block.data() + data_block::kEncryptedFlagOffset, encrypted ? 1 : 0);
    if (newer_) {
        block[data_block::kTypeOffset] = static_cast<std::uint8_t>(type_);
    }
    return block;
}

std::vector<std::uint8_t> StreamBlockEncoder::Encode(std::int64_t blockNumber, const std::uint8_t* data,
                                                     std::size_t length) const {
    std::vector<std::uint8_t> payload;
    std::int32_t h = 0;
    switch (type_) {
        case BlockType::Plain:
            payload.assign(data, data + length);
            break;
        case BlockType::Compressed:
            payload = Compress(data, length);
            h = static_cast<std::int32_t>(payload.size());
            break;
        case BlockType::Encrypted:
            payload = Encrypt(data, length);
            // The older generation reads a non-zero h as "compressed".
            h = newer_ ? static_cast<std::int32_t>(length) : 0;
            break;
        case BlockType::EncryptedCompressed: {
            const std::vector<std::uint8_t> compressed = Compress(data, length);
            h = static_cast<std::int32_t>(compressed.size());
            payload = Encrypt(compressed.data(), compressed.size());
            break;
        }
    }
    const bool encrypted = type_ == BlockType::Encrypted || type_ == BlockType::EncryptedCompressed;
    std::vector<std::uint8_t> block =
        Header(blockNumber, static_cast<std::int64_t>(length), h, encrypted, payload.size());
    std::copy(payload.begin(), payload.end(), block.begin() + static_cast<long>(data_block::PayloadOffset(newer_)));
    return block;
}

std::vector<std::uint8_t> StreamBlockEncoder::EndOfData() const {
    static constexpr char kMarker[] = "R30";
    std::vector<std::uint8_t> block = Header(0, 0, 0, false, 3);
    std::copy(kMarker, kMarker + 3, block.begin() + static_cast<long>(data_block::PayloadOffset(newer_)));
    return block;
}
