// Turns the payload of a streamed data block back into disk data: LZ4 block decompression, AES-256-CBC
// decryption through the cipher objects, both, or a plain copy, as the block's type says. Created once per
// restore with the password text of the server's disk answer. Used by the session's restore thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/EncryptionObject.h"

// Decoded disk data and the size of the buffer holding it (which may exceed the output length, for example the
// padded length of a decrypted block).
struct DecodedBlock {
    std::unique_ptr<std::uint8_t[]> Data;
    std::size_t Capacity = 0;

    explicit operator bool() const { return Data != nullptr; }
};

// A whole data block decoded for writing: where its disk data goes and how long it is, or why the block cannot be
// written.
struct DataBlockToWrite {
    std::int64_t BlockNumber = 0;
    std::int32_t Length = 0;  // bytes of disk data at the start of the output; 0 for an empty plain block
    std::string Damage;       // empty when the block carries what its header announces
};

class DeflatorUtil {
public:
    static constexpr std::size_t kDecompressionBufferSize = 8421520;
    // A block never holds more disk data than this: a compressed payload that would inflate beyond it does not
    // decompress (instead of spilling over the blocks after it).
    static constexpr int kDecompressionCapacity = 524288;

    DeflatorUtil();
    ~DeflatorUtil();
    DeflatorUtil(const DeflatorUtil&) = delete;
    DeflatorUtil& operator=(const DeflatorUtil&) = delete;

    // Decodes the password text (digit encoding; empty = no password), derives the key and keys the cipher.
    // Throws the text messages of the password decoder ("Given encrypted string is invalid.") and of the cipher
    // ("Error invalid password " for a key longer than 32 characters).
    void InitializeForInline(const std::string& passwordText);

    // Decodes `count` bytes of a block taken from its decode header on (offset 21). `outLength` must be 0 on
    // entry and receives the length of the disk data. No data when the block did not decrypt or decompress in
    // three tries (one try when h is below 1).
    DecodedBlock DecodeBlock(const std::uint8_t* data, std::int32_t count, std::int32_t& outLength,
                             bool newerGeneration);
    // The same into `output`, which holds `capacity` bytes, at least OutputCapacity(count): answers how many
    // bytes of it the decoding filled (what DecodedBlock::Capacity would be), 0 for no data. Nothing is
    // allocated: the restore decodes block after block into the same few buffers.
    std::size_t DecodeBlockInto(const std::uint8_t* data, std::int32_t count, std::int32_t& outLength,
                                bool newerGeneration, std::uint8_t* output, std::size_t capacity);
    // Decodes the `length` bytes of a whole data block, as taken from the stream queue, into `output` (`capacity`
    // bytes, at least OutputCapacity(length)). The block is damaged when it cannot hold its headers, when its
    // payload is shorter than the header announces (the disk bytes of a plain or encrypted block, the compressed
    // bytes of a compressed one), when it does not decode, or when it gives more than one block of disk data or
    // more than it decoded to.
    DataBlockToWrite DecodeDataBlock(const std::uint8_t* block, std::size_t length, bool newerGeneration,
                                     std::uint8_t* output, std::size_t capacity);
    // The output DecodeBlockInto needs for a block of `count` bytes: room for the largest decompression, or for
    // the whole payload rounded up to cipher blocks when that is more.
    static std::size_t OutputCapacity(std::int32_t count);

    // The key text of a password: filled to 32 characters from the fill text, or to the next multiple of 8 for
    // 33 to 55 characters; 56 characters or more are used unchanged.
    static std::string FillPassword(const std::string& password);
    // The AES key of a decoded password: FillPassword of it, or for an empty password the 32 hexadecimal digits
    // of the MD5 digest of the built-in default password.
    static std::string StreamKey(const std::string& password);

    bool IsInitialized() const { return initialized_; }

private:
    // Each answers the bytes of `output` it filled, 0 for no data.
    std::size_t Decrypt(const std::uint8_t* payload, std::int32_t length, std::int32_t& outLength, std::uint8_t* output,
                        std::size_t capacity);
    std::size_t Decompress(const std::uint8_t* input, std::int32_t length, std::int32_t& outLength,
                           std::uint8_t* output, std::size_t capacity);
    // The block type of a decode header: read from newer servers, derived from h and the encrypted flag for older.
    static std::uint8_t TypeOf(const std::uint8_t* decodeHeader, bool newerGeneration);
    std::size_t DecodeOnce(std::uint8_t type, std::int32_t h, const std::uint8_t* payload, std::int32_t length,
                           std::int32_t& outLength, std::uint8_t* output, std::size_t capacity);

    std::unique_ptr<EncryptionObject> cipher_;
    std::int32_t cipherKind_ = 0;
    std::int32_t keyBits_ = 0;
    std::int32_t cipherBlockSize_ = 0;
    std::string key_;
    std::unique_ptr<std::uint8_t[]> decompressionBuffer_;
    std::vector<std::uint8_t> decrypted_;  // the decrypted, still compressed payload of a type-6 block
    std::int32_t accelerationLevel_ = 0;
    bool initialized_ = false;
};
