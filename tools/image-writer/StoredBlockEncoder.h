// Turns one 512 KiB block into the bytes stored after its sector bitmap, as the backup server stores them:
// plain (encrypted whole when a cipher is set), or a record of a 32-bit little-endian length L and L compressed
// bytes (L = 0: the plain block follows), padded with zeros to whole sectors, everything after the length
// encrypted when a cipher is set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image-writer/ImageBlockEncryptor.h"

struct BlockEncoding {
    std::uint8_t CompressionLevel = 0;  // 0 = plain blocks; otherwise the deflate level written in the footer
    std::uint8_t CompressionKind = 0;   // 2 = LZ4, anything else zlib
    std::uint8_t CipherType = 0;
    std::u16string Password;
};

class StoredBlockEncoder {
public:
    explicit StoredBlockEncoder(const BlockEncoding& encoding);

    // The stored form of `block` (kVhdBlockSize bytes); its size is a whole number of sectors.
    std::vector<std::uint8_t> Encode(const std::uint8_t* block);

private:
    std::vector<std::uint8_t> Compress(const std::uint8_t* block) const;

    BlockEncoding encoding_;
    ImageBlockEncryptor encryptor_;
};
