#include "vhdlib/VhdParentLocator.h"

#include <algorithm>

#include "vhdlib/BigEndian.h"

VhdParentLocator VhdParentLocator::Decode(const std::uint8_t* b) {
    VhdParentLocator l;
    std::copy_n(b, 4, l.PlatformCode.begin());
    l.PlatformDataSpace = LoadBe32(b + 4);
    l.PlatformDataLength = LoadBe32(b + 8);
    l.Reserved = LoadBe32(b + 12);
    l.PlatformDataOffset = LoadBe64(b + 16);
    return l;
}

void VhdParentLocator::Encode(std::uint8_t* b) const {
    std::copy(PlatformCode.begin(), PlatformCode.end(), b);
    StoreBe32(b + 4, PlatformDataSpace);
    StoreBe32(b + 8, PlatformDataLength);
    StoreBe32(b + 12, Reserved);
    StoreBe64(b + 16, PlatformDataOffset);
}
