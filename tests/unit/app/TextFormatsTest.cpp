/*
 * Checks that FormatByteSize picks binary units with three decimals, and that Md5Hex hashes raw
 * bytes into lowercase hex.
 */
#include "app/TextFormats.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatByteSize, BinaryUnitsWithThreeDecimals) {
    // 1048575 bytes is 1023.999… KB, and 2^64−1 is 16777215.999… TB. Both are cut, not rounded, to
    // three decimals, and TB is the largest unit.
    const std::pair<std::uint64_t, const wchar_t*> cases[] = {
        {0, L"0.000B"},
        {1023, L"1023.000B"},
        {1024, L"1.000KB"},
        {1536, L"1.500KB"},
        {(1u << 20) - 1, L"1023.999KB"},
        {1u << 20, L"1.000MB"},
        {(std::uint64_t{3} << 29), L"1.500GB"},
        {std::uint64_t{1} << 40, L"1.000TB"},
        {UINT64_MAX, L"16777215.999TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
    }
}

TEST(Md5Hex, LowerCaseDigestOfTheBytes) {
    EXPECT_EQ(Md5Hex(""), L"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), L"900150983cd24fb0d6963f7d28e17f72");
    // The length is given explicitly, so the embedded NUL and the byte after it are hashed too.
    EXPECT_EQ(Md5Hex(std::string("a\0b", 3)), L"70350f6027bce3713f6b76473084309b");
}

}  // namespace
