// The layout of a streamed data block, shared by the client and the reference server. Integers are
// little-endian.
//
//   0   5  not read by the client
//   5   8  block number: the block covers the disk bytes from block number x 524,288
//   13  8  block length (only its low 32 bits are used)
//   21  4  h: the compressed length (older generation); the plain length of a type-5 block or the compressed
//          length of a type-6 block (newer generation)
//   25  4  encrypted flag (older generation; not read from newer servers)
//   29  1  type (newer generation): 4 compressed, 5 encrypted, 6 encrypted and compressed, other values plain
//   29 or 30: the payload. A payload of less than 1,024 bytes that begins with "R30" marks the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "streaming/SessionMessages.h"

namespace data_block {

inline constexpr std::size_t kBlockNumberOffset = 5;
inline constexpr std::size_t kBlockLengthOffset = 13;
inline constexpr std::size_t kDecodeOffset = 21;
inline constexpr std::size_t kEncryptedFlagOffset = 25;
inline constexpr std::size_t kTypeOffset = 29;
inline constexpr std::size_t kOlderPayloadOffset = 29;
inline constexpr std::size_t kNewerPayloadOffset = 30;

inline constexpr int kBlockShift = 19;
inline constexpr std::size_t kDiskBlockSize = std::size_t{1} << kBlockShift;
// The end-of-data marker is a short block; a longer payload that begins with "R30" is disk data or ciphertext.
inline constexpr std::size_t kEndOfDataPayloadLimit = 1024;

inline constexpr std::uint8_t kTypeCompressed = 4;
inline constexpr std::uint8_t kTypeEncrypted = 5;
inline constexpr std::uint8_t kTypeEncryptedCompressed = 6;

constexpr std::size_t PayloadOffset(bool newerGeneration) {
    return newerGeneration ? kNewerPayloadOffset : kOlderPayloadOffset;
}

// Whether the `length` bytes at `block` are the end-of-data marker.
inline bool IsEndOfData(const std::uint8_t* block, std::size_t length, bool newerGeneration) {
    const std::size_t payloadOffset = PayloadOffset(newerGeneration);
    return length >= payloadOffset + 3 && length - payloadOffset < kEndOfDataPayloadLimit &&
           std::memcmp(block + payloadOffset, kEndOfDataMarker, 3) == 0;
}

template <typename T>
T LoadLittleEndian(const std::uint8_t* bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | (static_cast<T>(bytes[i]) << (8 * i)));
    }
    return value;
}

template <typename T>
void StoreLittleEndian(std::uint8_t* bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

}  // namespace data_block
