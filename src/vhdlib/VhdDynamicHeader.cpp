/*
 * Converts the 1024-byte dynamic-disk header between big-endian bytes and the host-order struct at
 * fixed offsets. Decode copies every field, the stored checksum and reserved bytes included,
 * without validating them. Encode writes all fields first and then computes the checksum over the
 * finished bytes, so that step must come last. The eight parent locators occupy consecutive
 * fixed-size slots handled by VhdParentLocator.
 */
#include "vhdlib/VhdDynamicHeader.h"

#include <algorithm>
#include <cstring>

#include "vhdlib/BigEndian.h"
#include "vhdlib/VhdChecksum.h"

namespace {
constexpr char kHeaderCookie[] = "cxsparse";
}

VhdDynamicHeader VhdDynamicHeader::Decode(const std::uint8_t* b) {
    VhdDynamicHeader h;
    std::copy_n(b, 8, h.Cookie.begin());
    h.DataOffset = LoadBe64(b + 8);
    h.TableOffset = LoadBe64(b + 16);
    h.HeaderVersion = LoadBe32(b + 24);
    h.MaxTableEntries = LoadBe32(b + 28);
    h.BlockSize = LoadBe32(b + 32);
    h.Checksum = LoadBe32(b + kChecksumOffset);
    std::copy_n(b + 40, 16, h.ParentUniqueId.begin());
    h.ParentTimeStamp = LoadBe32(b + 56);
    h.Reserved1 = LoadBe32(b + 60);
    for (std::size_t i = 0; i < kParentNameUnits; ++i) {
        h.ParentUnicodeName[i] = static_cast<char16_t>(LoadBe16(b + kParentNameOffset + 2 * i));
    }
    for (std::size_t i = 0; i < kLocatorCount; ++i) {
        h.ParentLocators[i] = VhdParentLocator::Decode(b + kLocatorOffset + i * VhdParentLocator::kSize);
    }
    std::copy_n(b + kReservedOffset, h.Reserved2.size(), h.Reserved2.begin());
    return h;
}

void VhdDynamicHeader::Encode(std::uint8_t* b) {
    std::copy(Cookie.begin(), Cookie.end(), b);
    StoreBe64(b + 8, DataOffset);
    StoreBe64(b + 16, TableOffset);
    StoreBe32(b + 24, HeaderVersion);
    StoreBe32(b + 28, MaxTableEntries);
    StoreBe32(b + 32, BlockSize);
    std::copy(ParentUniqueId.begin(), ParentUniqueId.end(), b + 40);
    StoreBe32(b + 56, ParentTimeStamp);
    StoreBe32(b + 60, Reserved1);
    for (std::size_t i = 0; i < kParentNameUnits; ++i) {
        StoreBe16(b + kParentNameOffset + 2 * i, ParentUnicodeName[i]);
    }
    for (std::size_t i = 0; i < kLocatorCount; ++i) {
        ParentLocators[i].Encode(b + kLocatorOffset + i * VhdParentLocator::kSize);
    }
    std::copy(Reserved2.begin(), Reserved2.end(), b + kReservedOffset);
    // The checksum field still holds whatever the buffer contained, but VhdChecksum skips those
    // four bytes, so the result does not depend on them.
    Checksum = VhdChecksum(b, kVhdHeaderSize, kChecksumOffset);
    StoreBe32(b + kChecksumOffset, Checksum);
}

bool VhdDynamicHeader::HasCookie() const {
    return std::memcmp(Cookie.data(), kHeaderCookie, Cookie.size()) == 0;
}

std::u16string VhdDynamicHeader::ParentName() const {
    const auto end = std::find(ParentUnicodeName.begin(), ParentUnicodeName.end(), u'\0');
    return std::u16string(ParentUnicodeName.begin(), end);
}

void VhdDynamicHeader::SetParentName(const std::u16string& name) {
    ParentUnicodeName.fill(u'\0');
    // A name longer than 256 UTF-16 units is cut to 256 and has no terminating zero, which
    // ParentName then returns whole; shorter names are zero-padded.
    std::copy_n(name.begin(), std::min(name.size(), kParentNameUnits), ParentUnicodeName.begin());
}
