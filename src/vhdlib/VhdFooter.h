// The 512-byte footer at the end of every image file (and copied at offset 0 of dynamic and differencing files),
// in host order. Bytes 85 to 104 of the published reserved area carry the backup server's compression and
// encryption facts; the rest of the reserved area is kept as read so that a rewritten footer loses nothing.
#pragma once

#include <array>
#include <cstdint>

#include "vhdlib/DiskGeometry.h"
#include "vhdlib/VhdConstants.h"

struct VhdFooter {
    static constexpr std::size_t kChecksumOffset = 64;
    static constexpr std::size_t kReservedOffset = 105;

    std::array<std::uint8_t, 8> Cookie{};
    std::uint32_t Features = 0;
    std::uint32_t FileFormatVersion = 0;
    std::uint64_t DataOffset = 0;
    std::uint32_t TimeStamp = 0;
    std::array<std::uint8_t, 4> CreatorApplication{};
    std::uint32_t CreatorVersion = 0;
    std::uint32_t CreatorHostOs = 0;
    std::uint64_t OriginalSize = 0;
    std::uint64_t CurrentSize = 0;
    DiskGeometry Geometry;
    std::uint32_t DiskType = 0;
    std::uint32_t Checksum = 0;
    std::array<std::uint8_t, 16> UniqueId{};
    std::uint8_t SavedState = 0;
    std::uint8_t CompressionLevel = 0;
    std::uint8_t CipherType = 0;
    std::array<std::uint8_t, 16> PasswordDigest{};
    std::uint8_t CreatedMarker = 0;
    std::uint8_t CompressionKind = 0;
    std::array<std::uint8_t, kVhdFooterSize - kReservedOffset> Reserved{};

    // Field by field from the big-endian bytes; the stored checksum is kept as read.
    static VhdFooter Decode(const std::uint8_t* bytes);
    // Into big-endian bytes with the checksum recomputed (and stored back into Checksum).
    void Encode(std::uint8_t* bytes);

    bool HasCookie() const;
    bool IsFixed() const { return DiskType == FIXED_HARD_DISK; }
    bool IsCompressed() const { return CompressionLevel != 0; }
};
