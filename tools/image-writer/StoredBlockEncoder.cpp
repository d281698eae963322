/*
 * Encode makes each block's stored bytes: with level 0 it encrypts the plain block whole;
 * otherwise it wraps the output of Compress, or the plain block when compression does not shrink
 * it, in a length-prefixed record padded to whole sectors. The encryptor is built once from the
 * cipher type and password and used for each block in turn.
 */
#include "image-writer/StoredBlockEncoder.h"

#include <lz4.h>
#include <zlib.h>

#include <cstring>

#include "vhdlib/VhdConstants.h"

StoredBlockEncoder::StoredBlockEncoder(const BlockEncoding& encoding)
    : encoding_(encoding), encryptor_(encoding.CipherType, encoding.Password) {}

std::vector<std::uint8_t> StoredBlockEncoder::Compress(const std::uint8_t* block) const {
    std::vector<std::uint8_t> out;
    if (encoding_.CompressionKind == kVhdCompressionKindLz4) {
        out.resize(static_cast<std::size_t>(LZ4_compressBound(kVhdBlockSize)));
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(block), reinterpret_cast<char*>(out.data()),
                                           kVhdBlockSize, static_cast<int>(out.size()));
        // A failed LZ4 call (n of 0 or less) leaves the vector empty, which Encode treats as a
        // block to store plain.
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
        uLongf n = compressBound(kVhdBlockSize);
        out.resize(n);
        // The level passed here is the one parsed from --level; a zlib failure also yields an
        // empty result.
        if (compress2(out.data(), &n, block, kVhdBlockSize, encoding_.CompressionLevel) != Z_OK) {
            n = 0;
        }
        out.resize(n);
    }
    return out;
}

std::vector<std::uint8_t> StoredBlockEncoder::Encode(const std::uint8_t* block) {
    // Level 0 means no compression, so the block gets no length prefix at all.
    if (encoding_.CompressionLevel == 0) {
        std::vector<std::uint8_t> stored(block, block + kVhdBlockSize);
        encryptor_.Encrypt(stored.data(), stored.size());
        return stored;
    }
    std::vector<std::uint8_t> compressed = Compress(block);
    // A block that does not shrink is stored plain behind a zero length.
    const bool plain = compressed.empty() || compressed.size() >= kVhdBlockSize;
    const std::size_t payload = plain ? kVhdBlockSize : compressed.size();
    // With 512-byte sectors, a 1000-byte payload gives 4 + 1000 = 1004, rounded up to 1024; a
    // plain 524288-byte block gives 524800.
    const std::size_t recordSize = (4 + payload + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
    std::vector<std::uint8_t> record(recordSize, 0);
    const auto length = static_cast<std::uint32_t>(plain ? 0 : payload);
    record[0] = static_cast<std::uint8_t>(length);
    record[1] = static_cast<std::uint8_t>(length >> 8);
    record[2] = static_cast<std::uint8_t>(length >> 16);
    record[3] = static_cast<std::uint8_t>(length >> 24);
    std::memcpy(record.data() + 4, plain ? block : compressed.data(), payload);
    // The four length bytes stay unencrypted; the zero padding is encrypted together with the
    // payload.
    encryptor_.Encrypt(record.data() + 4, record.size() - 4);
    return record;
}
