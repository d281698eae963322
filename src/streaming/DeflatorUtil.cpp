#include "streaming/DeflatorUtil.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "app/Settings.h"
#include "app/Utilities.h"
#include "crypto/PasswordEncoding.h"
#include "crypto/StreamCipherConstants.h"
#include "logging/LoggingFacade.h"
#include "platform/Utf8.h"
#include "streaming/DataBlockLayout.h"

namespace {

constexpr std::size_t kOlderHeaderLength = data_block::kOlderPayloadOffset - data_block::kDecodeOffset;
constexpr std::size_t kNewerHeaderLength = data_block::kNewerPayloadOffset - data_block::kDecodeOffset;
constexpr std::size_t kKeyLength256 = 32;
constexpr int kDecryptAttempts = 3;

DecodedBlock NewBlock(std::size_t capacity) {
    return DecodedBlock{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity};
}

}  // namespace

DeflatorUtil::DeflatorUtil() = default;
DeflatorUtil::~DeflatorUtil() = default;

std::string DeflatorUtil::FillPassword(const std::string& password) {
    const std::string_view fill = stream_cipher::kPasswordPadding;
    const std::size_t length = password.size();
    if (length <= kKeyLength256) {
        return password + std::string(fill.substr(length, kKeyLength256 - length));
    }
    if (length < fill.size()) {
        return password + std::string(fill.substr(length, 8 - length % 8));
    }
    return password;
}

std::string DeflatorUtil::StreamKey(const std::string& password) {
    if (!password.empty()) {
        return FillPassword(password);
    }
    return WideToUtf8(Md5Hex(resurgo::settings::StreamDefaultPassword())).substr(0, kKeyLength256);
}

void DeflatorUtil::InitializeForInline(const std::string& passwordText) {
    LOG_SCOPE("DeflatorUtil::InitializeForInline");
    const std::string password = passwordText.empty() ? std::string() : DecodeEncryptedString(passwordText);
    // The decoded password is a secret: the log only shows that one was read.
    LogInfo("Encryt Pass :", "********");
    LogInfo("accelerationLevel value is :", accelerationLevel_);
    if (!decompressionBuffer_) {
        decompressionBuffer_ = std::make_unique_for_overwrite<char[]>(kDecompressionBufferSize);
    }
    cipherKind_ = EncryptionObject::kAes;
    keyBits_ = 256;
    key_ = StreamKey(password);
    cipherBlockSize_ = cipherKind_ == EncryptionObject::kAes ? 16 : 8;
    cipher_.reset(CreateEncryptionObject(cipherKind_));
    SetDecryptionKey(cipher_.get(), key_, static_cast<int>(key_.size()));
    initialized_ = true;
}

DecodedBlock DeflatorUtil::Decrypt(const std::uint8_t* payload, std::int32_t length, std::int32_t& outLength) {
    const std::int32_t rounded = (length + cipherBlockSize_ - 1) / cipherBlockSize_ * cipherBlockSize_;
    const int padded = cipher_->GetPaddedLength(rounded);
    // The bytes that round a short payload up are zeros, never memory beyond the block.
    DecodedBlock buffer = NewBlock(static_cast<std::size_t>(std::max(rounded, padded)));
    std::memcpy(buffer.Data.get(), payload, static_cast<std::size_t>(length));
    std::memset(buffer.Data.get() + length, 0, buffer.Capacity - static_cast<std::size_t>(length));
    int decrypted = 0;
    cipher_->Decrypt(buffer.Data.get(), rounded, buffer.Data.get(), decrypted);
    // Ends the message, so that the next block starts a fresh chain from the fixed initialisation value.
    unsigned char tail[32];
    int tailLength = 0;
    cipher_->FinalizeDecrypt(tail, tailLength);
    if (decrypted < 1) {
        return {};
    }
    outLength = padded;
    return buffer;
}

DecodedBlock DeflatorUtil::Decompress(const std::uint8_t* input, std::int32_t length, std::int32_t& outLength) {
    const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(input), decompressionBuffer_.get(), length,
                                           kDecompressionCapacity);
    if (result < 1) {
        std::cout << "Decompression failure::" << length << "::" << result << std::endl;
        return {};
    }
    DecodedBlock block = NewBlock(static_cast<std::size_t>(result));
    std::memcpy(block.Data.get(), decompressionBuffer_.get(), static_cast<std::size_t>(result));
    outLength = result;
    return block;
}

DecodedBlock DeflatorUtil::DecodeOnce(std::uint8_t type, std::int32_t h, const std::uint8_t* payload,
                                      std::int32_t length, std::int32_t& outLength) {
    switch (type) {
        case data_block::kTypeCompressed:
            return Decompress(payload, length, outLength);
        case data_block::kTypeEncrypted: {
            DecodedBlock plain = Decrypt(payload, length, outLength);
            if (plain && h != -1) {
                outLength = h;
            }
            return plain;
        }
        case data_block::kTypeEncryptedCompressed: {
            std::int32_t decryptedLength = 0;
            DecodedBlock compressed = Decrypt(payload, length, decryptedLength);
            // h names the compressed bytes inside the decrypted data; a value outside it cannot be decompressed.
            if (!compressed || h < 1 || h > decryptedLength) {
                if (compressed) {
                    std::cout << "Decompression failure::" << h << "::" << decryptedLength << std::endl;
                }
                return {};
            }
            return Decompress(compressed.Data.get(), h, outLength);
        }
        default: {
            DecodedBlock copy = NewBlock(static_cast<std::size_t>(length) + 1);
            std::memcpy(copy.Data.get(), payload, static_cast<std::size_t>(length));
            copy.Data[static_cast<std::size_t>(length)] = 0;
            copy.Capacity = static_cast<std::size_t>(length);
            outLength = length;
            return copy;
        }
    }
}

DecodedBlock DeflatorUtil::DecodeBlock(const std::uint8_t* data, std::int32_t count, std::int32_t& outLength,
                                       bool newerGeneration) {
    const std::size_t headerLength = newerGeneration ? kNewerHeaderLength : kOlderHeaderLength;
    if (data == nullptr || count < 0 || static_cast<std::size_t>(count) < headerLength || !initialized_) {
        return {};
    }
    const auto h = data_block::LoadLittleEndian<std::int32_t>(data);
    std::uint8_t type = 0;
    if (newerGeneration) {
        type = data[data_block::kTypeOffset - data_block::kDecodeOffset];
    } else {
        const bool encrypted = data_block::LoadLittleEndian<std::int32_t>(
                                   data + (data_block::kEncryptedFlagOffset - data_block::kDecodeOffset)) != 0;
        if (encrypted) {
            type = h != 0 ? data_block::kTypeEncryptedCompressed : data_block::kTypeEncrypted;
        } else {
            type = h != 0 ? data_block::kTypeCompressed : 0;
        }
    }
    const auto payloadLength = static_cast<std::int32_t>(static_cast<std::size_t>(count) - headerLength);
    const std::unique_ptr<std::uint8_t[]> payload =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(payloadLength) + 1);
    std::memcpy(payload.get(), data + headerLength, static_cast<std::size_t>(payloadLength));

    const int attempts = h < 1 ? 1 : kDecryptAttempts;
    DecodedBlock result;
    for (int attempt = 0; attempt < attempts && outLength < 1; ++attempt) {
        result = DecodeOnce(type, h, payload.get(), payloadLength, outLength);
    }
    return result;
}
