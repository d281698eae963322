/*
 * Computes and checks the one's-complement byte sum, skipping the four bytes of the checksum field
 * so the same sum can be verified or written in place.
 */
#include "vhdlib/VhdChecksum.h"

#include "vhdlib/BigEndian.h"

std::uint32_t VhdChecksum(const std::uint8_t* bytes, std::size_t size, std::size_t checksumOffset) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i < checksumOffset || i >= checksumOffset + 4) {
            sum += bytes[i];
        }
    }
    return ~sum;
}

bool VhdChecksumMatches(const std::uint8_t* bytes, std::size_t size, std::size_t checksumOffset) {
    return LoadBe32(bytes + checksumOffset) == VhdChecksum(bytes, size, checksumOffset);
}
