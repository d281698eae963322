/*
 * Decodes streamed data blocks into disk bytes: the header's type selects a plain copy, LZ4
 * decompression, AES decryption, or decryption followed by decompression. InitializeForInline must
 * run first; it derives the stream key, creates the cipher and decompression buffer, and sets
 * initialized_, without which decoding returns nothing. DecodeDataBlock checks a whole block
 * against its header and decodes into the caller's buffer; DecodeBlock takes data starting at the
 * decode header and returns a copy. Both reach DecodeBlockInto, which reads the type through
 * TypeOf and retries DecodeOnce, with decrypted_ as scratch space reused across blocks.
 */
#include "streaming/DeflatorUtil.h"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/Settings.h"
#include "app/TextFormats.h"
#include "crypto/PasswordEncoding.h"
#include "crypto/StreamCipherConstants.h"
#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"
#include "platform/Utf8.h"
#include "streaming/DataBlockLayout.h"

namespace {

// The decode header runs from offset 21 to the payload: 8 bytes from older servers, 9 from newer
// ones, whose last byte is the type.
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

// Up to 32 bytes, the password is filled from the padding string, starting at its own length, to
// exactly 32: a 10-byte password takes padding characters 10 to 31. A longer one, while shorter
// than the padding string, grows to the next multiple of 8, so 37 bytes gain 3 and 40 gain 8.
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

// With no password, the key is the MD5 hex digest of the configured default password, whose 32 hex
// digits the substr keeps whole.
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
    // Made once and kept, so a later call only renews the key and cipher.
    if (!decompressionBuffer_) {
        decompressionBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kDecompressionBufferSize);
    }
    cipherKind_ = EncryptionObject::kAes;
    keyBits_ = 256;
    key_ = StreamKey(password);
    cipherBlockSize_ = cipherKind_ == EncryptionObject::kAes ? 16 : 8;
    cipher_.reset(CreateEncryptionObject(cipherKind_));
    SetDecryptionKey(cipher_.get(), key_, static_cast<int>(key_.size()));
    initialized_ = true;
}

// A negative count counts as 0; a count that rounds to whole 16 bytes above the standard buffer
// size gives that rounded size, any other the buffer size.
std::size_t DeflatorUtil::OutputCapacity(std::int32_t count) {
    const auto rounded = (static_cast<std::size_t>(std::max(count, 0)) + 15) / 16 * 16;
    return std::max(kDecompressionBufferSize, rounded);
}

std::size_t DeflatorUtil::Decrypt(const std::uint8_t* payload, std::int32_t length, std::int32_t& outLength,
                                  std::uint8_t* output, std::size_t capacity) {
    // 100 payload bytes with 16-byte blocks round to 112; filled is the larger of that and the
    // cipher's padded length.
    const std::int32_t rounded = (length + cipherBlockSize_ - 1) / cipherBlockSize_ * cipherBlockSize_;
    const int padded = cipher_->GetPaddedLength(rounded);
    const auto filled = static_cast<std::size_t>(std::max(rounded, padded));
    if (filled > capacity) {
        return 0;
    }
    // The whole cipher blocks are deciphered straight from the payload; the bytes that round a short payload up
    // are zeros, never memory beyond the block.
    const std::int32_t whole = length / cipherBlockSize_ * cipherBlockSize_;
    int decrypted = 0;
    if (whole > 0) {
        cipher_->Decrypt(payload, whole, output, decrypted);
    }
    if (whole < rounded) {
        unsigned char tail[32] = {};
        std::memcpy(tail, payload + whole, static_cast<std::size_t>(length - whole));
        int tailDecrypted = 0;
        cipher_->Decrypt(tail, rounded - whole, output + whole, tailDecrypted);
        decrypted += tailDecrypted;
    }
    std::memset(output + rounded, 0, filled - static_cast<std::size_t>(rounded));
    // Ends the message, so that the next block starts a fresh chain from the fixed initialisation value.
    unsigned char tail[32];
    int tailLength = 0;
    cipher_->FinalizeDecrypt(tail, tailLength);
    // Finalisation runs before this check, so even a failed block leaves the cipher ready for the
    // next one.
    if (decrypted < 1) {
        return 0;
    }
    // outLength reports the padded length; the type-5 path replaces it with h.
    outLength = padded;
    return filled;
}

std::size_t DeflatorUtil::Decompress(const std::uint8_t* input, std::int32_t length, std::int32_t& outLength,
                                     std::uint8_t* output, std::size_t capacity) {
    // The output limit is the smaller of the decompression capacity and the caller's buffer; LZ4
    // returns the decompressed size, or a negative value for malformed input.
    const int result =
        LZ4_decompress_safe(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(output), length,
                            static_cast<int>(std::min<std::size_t>(kDecompressionCapacity, capacity)));
    if (result < 1) {
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice, "Decompression failure::%d::%d\n",
                                       static_cast<int>(length), result);
        return 0;
    }
    outLength = result;
    return static_cast<std::size_t>(result);
}

std::size_t DeflatorUtil::DecodeOnce(std::uint8_t type, std::int32_t h, const std::uint8_t* payload,
                                     std::int32_t length, std::int32_t& outLength, std::uint8_t* output,
                                     std::size_t capacity) {
    switch (type) {
        case data_block::kTypeCompressed:
            return Decompress(payload, length, outLength, output, capacity);
        case data_block::kTypeEncrypted: {
            const std::size_t filled = Decrypt(payload, length, outLength, output, capacity);
            // For a type-5 block h is the plain length, so it replaces the padded length unless it
            // is -1.
            if (filled > 0 && h != -1) {
                outLength = h;
            }
            return filled;
        }
        case data_block::kTypeEncryptedCompressed: {
            // Grows to the largest payload once; rounding up to whole cipher blocks adds less than 32 bytes.
            decrypted_.resize(std::max(decrypted_.size(), static_cast<std::size_t>(length) + 32));
            std::int32_t decryptedLength = 0;
            const std::size_t filled = Decrypt(payload, length, decryptedLength, decrypted_.data(), decrypted_.size());
            // h names the compressed bytes inside the decrypted data; a value outside it cannot be decompressed.
            if (filled == 0 || h < 1 || h > decryptedLength) {
                // Only a block that deciphered but carries an unusable h is reported.
                if (filled > 0) {
                    resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                                   "Decompression failure::%lld::%d\n", static_cast<long long>(h),
                                                   static_cast<int>(decryptedLength));
                }
                return 0;
            }
            // Only the first h decrypted bytes are decompressed, leaving out the cipher's padding.
            return Decompress(decrypted_.data(), h, outLength, output, capacity);
        }
        default:
            if (static_cast<std::size_t>(length) > capacity) {
                return 0;
            }
            std::memcpy(output, payload, static_cast<std::size_t>(length));
            outLength = length;
            return static_cast<std::size_t>(length);
    }
}

// Older servers send two 32-bit flags, and h, the compressed length, is non-zero only for
// compressed data: h = 500 with encrypted flag 1 gives type 6, and both zero give plain 0.
std::uint8_t DeflatorUtil::TypeOf(const std::uint8_t* decodeHeader, bool newerGeneration) {
    if (newerGeneration) {
        return decodeHeader[data_block::kTypeOffset - data_block::kDecodeOffset];
    }
    const bool compressed = data_block::LoadLittleEndian<std::int32_t>(decodeHeader) != 0;
    const bool encrypted = data_block::LoadLittleEndian<std::int32_t>(
                               decodeHeader + (data_block::kEncryptedFlagOffset - data_block::kDecodeOffset)) != 0;
    if (encrypted) {
        return compressed ? data_block::kTypeEncryptedCompressed : data_block::kTypeEncrypted;
    }
    return compressed ? data_block::kTypeCompressed : 0;
}

std::size_t DeflatorUtil::DecodeBlockInto(const std::uint8_t* data, std::int32_t count, std::int32_t& outLength,
                                          bool newerGeneration, std::uint8_t* output, std::size_t capacity) {
    const std::size_t headerLength = newerGeneration ? kNewerHeaderLength : kOlderHeaderLength;
    if (data == nullptr || count < 0 || static_cast<std::size_t>(count) < headerLength || !initialized_) {
        return 0;
    }
    const auto h = data_block::LoadLittleEndian<std::int32_t>(data);
    const std::uint8_t type = TypeOf(data, newerGeneration);
    const auto payloadLength = static_cast<std::int32_t>(static_cast<std::size_t>(count) - headerLength);
    // The payload is only read: every try starts from the block as it arrived.
    const std::uint8_t* payload = data + headerLength;
    // A block with h below 1 is tried once, others up to three times. The loop stops once
    // outLength is positive, so outLength must enter at 0 or below for any try to run.
    const int attempts = h < 1 ? 1 : kDecryptAttempts;
    std::size_t filled = 0;
    for (int attempt = 0; attempt < attempts && outLength < 1; ++attempt) {
        filled = DecodeOnce(type, h, payload, payloadLength, outLength, output, capacity);
    }
    return filled;
}

DataBlockToWrite DeflatorUtil::DecodeDataBlock(const std::uint8_t* block, std::size_t length, bool newerGeneration,
                                               std::uint8_t* output, std::size_t capacity) {
    DataBlockToWrite result;
    const std::size_t payloadOffset = data_block::PayloadOffset(newerGeneration);
    // A block must hold at least its header and fit the 32-bit lengths used below.
    if (length < payloadOffset || length > static_cast<std::size_t>(INT32_MAX)) {
        result.Damage = std::to_string(length) + " bytes cannot hold a block";
        return result;
    }
    result.BlockNumber = data_block::LoadLittleEndian<std::int64_t>(block + data_block::kBlockNumberOffset);
    const std::uint8_t* decodeHeader = block + data_block::kDecodeOffset;
    const auto blockLength = data_block::LoadLittleEndian<std::uint32_t>(block + data_block::kBlockLengthOffset);
    const auto h = data_block::LoadLittleEndian<std::int32_t>(decodeHeader);
    const std::uint8_t type = TypeOf(decodeHeader, newerGeneration);
    const bool compressed = type == data_block::kTypeCompressed || type == data_block::kTypeEncryptedCompressed;
    const std::size_t payloadLength = length - payloadOffset;
    // Compressed blocks must carry h bytes and others their block length: a compressed block with
    // h = 4,000 but 3,990 payload bytes is damaged. A negative h counts as 0.
    const std::uint64_t announced = compressed ? static_cast<std::uint64_t>(std::max(h, 0)) : blockLength;
    if (payloadLength < announced) {
        result.Damage = "its payload of " + std::to_string(payloadLength) + " bytes is shorter than the " +
                        std::to_string(announced) + " bytes its header announces";
        return result;
    }
    const bool plain = !compressed && type != data_block::kTypeEncrypted;
    if (plain && payloadLength == 0) {
        return result;  // no disk data: nothing to write
    }
    std::int32_t decodedLength = 0;
    const std::size_t decoded =
        DecodeBlockInto(decodeHeader, static_cast<std::int32_t>(length - data_block::kDecodeOffset), decodedLength,
                        newerGeneration, output, capacity);
    if (decoded == 0) {
        result.Damage = "it does not decode into at most " + std::to_string(data_block::kDiskBlockSize) + " bytes";
        return result;
    }
    // Older servers, and encrypted blocks that are not compressed, name the disk bytes in the block length field.
    const std::int64_t writeLength =
        !newerGeneration || type == data_block::kTypeEncrypted ? std::int64_t{blockLength} : decodedLength;
    // The length written must fit both the decoded bytes and one 524,288-byte disk block, so a
    // block length of 600,000 is damage even if it decoded.
    if (writeLength < 0 || static_cast<std::uint64_t>(writeLength) > std::min(decoded, data_block::kDiskBlockSize)) {
        result.Damage = "it names " + std::to_string(writeLength) + " bytes of disk data, decoded to " +
                        std::to_string(decoded) + " bytes, and a block holds " +
                        std::to_string(data_block::kDiskBlockSize);
        return result;
    }
    // On success Damage stays empty, the decoded bytes are in output, and Length says how many of
    // them to write.
    result.Length = static_cast<std::int32_t>(writeLength);
    return result;
}

DecodedBlock DeflatorUtil::DecodeBlock(const std::uint8_t* data, std::int32_t count, std::int32_t& outLength,
                                       bool newerGeneration) {
    if (!initialized_) {
        return {};
    }
    // The decompression buffer takes the output, unless a payload larger than any block needs more.
    std::unique_ptr<std::uint8_t[]> larger;
    std::uint8_t* output = decompressionBuffer_.get();
    // A payload that rounds above the standard buffer gets a temporary buffer of that size, for
    // this call only.
    const std::size_t capacity = OutputCapacity(count);
    if (capacity > kDecompressionBufferSize) {
        larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        output = larger.get();
    }
    const std::size_t filled = DecodeBlockInto(data, count, outLength, newerGeneration, output, capacity);
    if (filled == 0) {
        return {};
    }
    // The result is copied out, so the member buffer can take the next block.
    DecodedBlock block = NewBlock(filled);
    std::memcpy(block.Data.get(), output, filled);
    return block;
}
