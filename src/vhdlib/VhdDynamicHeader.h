// The 1024-byte dynamic-disk header of dynamic and differencing images, in host order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vhdlib/VhdConstants.h"
#include "vhdlib/VhdParentLocator.h"

struct VhdDynamicHeader {
    static constexpr std::size_t kChecksumOffset = 36;
    static constexpr std::size_t kParentNameOffset = 64;
    static constexpr std::size_t kParentNameUnits = 256;
    static constexpr std::size_t kLocatorOffset = 576;
    static constexpr std::size_t kLocatorCount = 8;
    static constexpr std::size_t kReservedOffset = 768;

    std::array<std::uint8_t, 8> Cookie{};
    std::uint64_t DataOffset = 0;
    std::uint64_t TableOffset = 0;
    std::uint32_t HeaderVersion = 0;
    std::uint32_t MaxTableEntries = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t Checksum = 0;
    std::array<std::uint8_t, 16> ParentUniqueId{};
    std::uint32_t ParentTimeStamp = 0;
    std::uint32_t Reserved1 = 0;
    std::array<char16_t, kParentNameUnits> ParentUnicodeName{};
    std::array<VhdParentLocator, kLocatorCount> ParentLocators{};
    std::array<std::uint8_t, kVhdHeaderSize - kReservedOffset> Reserved2{};

    static VhdDynamicHeader Decode(const std::uint8_t* bytes);
    // Into big-endian bytes with the checksum recomputed (and stored back into Checksum).
    void Encode(std::uint8_t* bytes);

    bool HasCookie() const;
    // The Parent Unicode Name up to its first zero unit; all 256 units when it has none.
    std::u16string ParentName() const;
    void SetParentName(const std::u16string& name);
};
