// One of the eight 24-byte parent locator entries of the dynamic-disk header. Kept and rewritten as read. The
// chain is found through the Parent Unicode Name first; the "W2ru" and "W2ku" locators that other tools write
// lead to the parent when that name does not.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct VhdParentLocator {
    static constexpr std::size_t kSize = 24;

    std::array<std::uint8_t, 4> PlatformCode{};  // raw bytes such as "W2ku"
    std::uint32_t PlatformDataSpace = 0;
    std::uint32_t PlatformDataLength = 0;
    std::uint32_t Reserved = 0;
    std::uint64_t PlatformDataOffset = 0;

    static VhdParentLocator Decode(const std::uint8_t* bytes);
    void Encode(std::uint8_t* bytes) const;
};

// The parent path a "W2ru" (relative) or "W2ku" (absolute) locator holds: UTF-16 little-endian text at its
// Platform Data Offset in the open file `fd` of `fileSize` bytes, up to its first zero unit, as UTF-8. Empty
// for other platform codes and for text that does not lie inside the file.
std::string ReadLocatorPath(int fd, std::uint64_t fileSize, const VhdParentLocator& locator);
bool IsRelativeLocator(const VhdParentLocator& locator);
