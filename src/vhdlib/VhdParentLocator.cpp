/*
 * Reads and writes the 24-byte parent locator entry as big-endian fields, and fetches the parent
 * path that a relative or absolute locator points to. ReadLocatorPath checks the code, length and
 * offset against the file before it reads anything. Any failure gives an empty string.
 */
#include "vhdlib/VhdParentLocator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vhdlib/BigEndian.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/PathText.h"

// `b` must hold kSize bytes. The fields sit at byte offsets 0, 4, 8, 12 and 16, and the platform
// code is copied raw.
VhdParentLocator VhdParentLocator::Decode(const std::uint8_t* b) {
    VhdParentLocator l;
    std::copy_n(b, 4, l.PlatformCode.begin());
    l.PlatformDataSpace = LoadBe32(b + 4);
    l.PlatformDataLength = LoadBe32(b + 8);
    l.Reserved = LoadBe32(b + 12);
    l.PlatformDataOffset = LoadBe64(b + 16);
    return l;
}

// Uses the same layout as Decode, so an entry decoded and encoded unchanged writes back the same
// 24 bytes.
void VhdParentLocator::Encode(std::uint8_t* b) const {
    std::copy(PlatformCode.begin(), PlatformCode.end(), b);
    StoreBe32(b + 4, PlatformDataSpace);
    StoreBe32(b + 8, PlatformDataLength);
    StoreBe32(b + 12, Reserved);
    StoreBe64(b + 16, PlatformDataOffset);
}

namespace {

// Compares exactly four bytes, so `code` must have at least four characters.
bool HasCode(const VhdParentLocator& locator, const char* code) {
    return std::memcmp(locator.PlatformCode.data(), code, 4) == 0;
}

// Longer paths than this are no paths a file system here could open.
constexpr std::uint32_t kLongestLocatorText = 8192;

}  // namespace

bool IsRelativeLocator(const VhdParentLocator& locator) {
    return HasCode(locator, "W2ru");
}

std::string ReadLocatorPath(int fd, std::uint64_t fileSize, const VhdParentLocator& locator) {
    const std::uint32_t length = locator.PlatformDataLength;
    // The offset test comes first so the subtraction cannot wrap. For example, a 4096-byte file
    // with offset 4000 and length 200 leaves 96 bytes, which is less than 200, so the locator is
    // refused.
    if ((!HasCode(locator, "W2ru") && !HasCode(locator, "W2ku")) || length == 0 || length > kLongestLocatorText ||
        locator.PlatformDataOffset > fileSize || fileSize - locator.PlatformDataOffset < length) {
        return {};
    }
    std::vector<std::uint8_t> bytes(length);
    // A short read is treated as a failure.
    if (ReadAt(fd, bytes.data(), length, locator.PlatformDataOffset) != static_cast<ssize_t>(length)) {
        return {};
    }
    std::u16string text;
    // Pairs the bytes as little-endian units and stops at the first zero unit. An odd trailing
    // byte is dropped. For example, 61 00 00 00 gives "a".
    for (std::size_t i = 0; i + 1 < bytes.size() && (bytes[i] != 0 || bytes[i + 1] != 0); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return Utf16ToUtf8(text);
}
