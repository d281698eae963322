// The checksum of the footer and of the dynamic-disk header: the one's complement of the unsigned 32-bit sum of
// every byte of the structure, its own checksum field counted as zero.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t VhdChecksum(const std::uint8_t* bytes, std::size_t size, std::size_t checksumOffset);

// Whether the big-endian checksum stored at `checksumOffset` matches the bytes as read.
bool VhdChecksumMatches(const std::uint8_t* bytes, std::size_t size, std::size_t checksumOffset);
