// Fixed values of the image format as this system and the backup server write and read it. Every writer and
// reader of images (the chain reader, the image writer, the reference server, fixtures) includes this header,
// so the cipher initialisation value and the AES key fill pattern can never differ between the two sides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kVhdSectorSize = 512;
// Every block calculation uses 512 KiB, the Block Size the backup server writes. Images of other tools store
// larger blocks (2 MiB is the common one); the chain reader presents each of them as several 512 KiB blocks.
inline constexpr std::uint32_t kVhdBlockSize = 524288;
// The largest Block Size read from other tools' images: a power of two from kVhdBlockSize up to this.
inline constexpr std::uint32_t kVhdLargestStoredBlockSize = 256u << 20;
inline constexpr std::uint32_t kVhdSectorsPerBlock = kVhdBlockSize / kVhdSectorSize;
// Stored in front of every allocated block; only the first 1024 bits are meaningful.
inline constexpr std::uint32_t kVhdBitmapSize = 512;
inline constexpr std::uint32_t kVhdUnusedEntry = 0xFFFFFFFF;

inline constexpr std::size_t kVhdFooterSize = 512;
inline constexpr std::size_t kVhdHeaderSize = 1024;
inline constexpr std::uint64_t kVhdHeaderOffset = 512;
inline constexpr std::uint64_t kVhdTableOffset = 1536;
inline constexpr std::uint64_t kVhdNoDataOffset = 0xFFFFFFFFFFFFFFFFull;

enum VhdDiskType : std::uint32_t {
    FIXED_HARD_DISK = 2,
    DYNAMIC_HARD_DISK = 3,
    DIFFERENCING_HARD_DISK = 4,
};

// CipherType of the footer.
enum VhdCipherType : std::uint8_t {
    VhdCipherNone = 0,
    VhdCipherBlowfish = 1,
    VhdCipherTripleDes = 2,
    VhdCipherAes128 = 3,
    VhdCipherAes192 = 4,
    VhdCipherAes256 = 5,
};

// CompressionKind of the footer: 2 is LZ4, any other value zlib (when CompressionLevel is not 0).
inline constexpr std::uint8_t kVhdCompressionKindLz4 = 2;

// Bytes read beyond the 512 KiB of a block so that a compressed payload longer than a block still fits:
// LZ4's bound for 512 KiB (524,288 + 2,056 + 16) plus the length word, rounded up; zlib's bound needs less.
inline constexpr std::uint32_t kVhdExtraBytesLz4 = 2120;
inline constexpr std::uint32_t kVhdExtraBytesZlib = 1024;

// Blowfish CFB64, triple DES CBC and the AES chaining value V: the byte 0x5C repeated. The 8-byte ciphers use
// the first 8 bytes.
inline constexpr std::uint8_t kImageCipherIvByte = 0x5C;
inline constexpr std::array<std::uint8_t, 16> kImageCipherIv = {0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                                                                0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C};
// The 32 bytes an AES key buffer holds before the password bytes are copied over its start.
inline constexpr char kImageAesKeyFill[] = "K7#qM2!vX9@pL4$wZ8^tR1&yB6*nH3(j";
static_assert(sizeof(kImageAesKeyFill) == 33);

// Chains longer than this are refused: nothing the backup server writes comes near it, and it bounds the walk.
inline constexpr std::size_t kVhdMaxChainLength = 256;
