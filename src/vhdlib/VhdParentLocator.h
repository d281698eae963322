// One of the eight 24-byte parent locator entries of the dynamic-disk header. Kept and rewritten as read; the
// chain is found through the Parent Unicode Name, never through the locators.
#pragma once

#include <array>
#include <cstdint>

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
