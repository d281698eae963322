/*
 * Tests conversion between wide strings and UTF-8 for characters of one to four bytes, and that
 * malformed input on either side becomes U+FFFD.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, RoundTripOfEveryLength) {
    const std::wstring text = L"A\u00e9\u20ac\U0001F600";
    EXPECT_EQ(WideToUtf8(text), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
}

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"a\xff"
         "b",
         L"a\ufffd"
         L"b"},               // not a lead byte
        {"\xc3", L"\ufffd"},  // truncated
        {"\xe2\x82"
         "A",
         L"\ufffd"
         L"A"},                       // continuation missing
        {"\xc0\xaf", L"\ufffd"},      // overlong
        {"\xed\xa0\x80", L"\ufffd"},  // surrogate
    };
    for (const auto& [bytes, wide] : cases) {
        EXPECT_EQ(Utf8ToWide(bytes), wide);
    }
    // A lone high surrogate in wide text is written as the three-byte form of the replacement
    // character.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
