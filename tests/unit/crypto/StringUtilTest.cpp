/*
 * Checks the string helpers: SubString takes a begin and an end index and, for any pair outside
 * the text, throws one fixed std::string message; IntToString and UnsignedToString give decimal
 * text across the full int and unsigned ranges.
 */
#include "crypto/StringUtil.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Both indices count, so 1 to 3 on "abcdef" gives three characters; an end equal to the length
// stops at the last character, so 4 to 6 gives only "ef".
TEST(SubStringTest, InclusiveRangesAndTheEmptyEnd) {
    struct Case {
        const char* text;
        int begin;
        int end;
        const char* expected;
    } const cases[] = {
        {"abcdef", 1, 3, "bcd"}, {"abcdef", 0, 5, "abcdef"},
        {"abcdef", 4, 6, "ef"},  // end may be the length
        {"abc", 3, 3, ""},       {"", 0, 0, ""},
        {"abc", 2, 2, "c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubString(c.text, c.begin, c.end), c.expected) << c.text << " " << c.begin << " " << c.end;
    }
}

// {3, 3} on "abc" succeeds with an empty result while {4, 4} throws, so begin may reach the length
// but not pass it.
TEST(SubStringTest, IndicesOutsideTheTextGiveAFixedTextThatNamesNothingOfIt) {
    // The text may be a secret (an encoded password): the message is the same whatever the text and indices.
    for (const auto& [begin, end] : {std::pair{2, 5}, {-1, 1}, {1, -1}, {3, 2}, {4, 4}}) {
        try {
            SubString("abc", begin, end);
            ADD_FAILURE() << begin << " " << end << " accepted";
        } catch (const std::string& text) {
            EXPECT_EQ(text, "LK0150:Begin or last index is wrong :") << begin << " " << end;
        }
    }
}

TEST(DecimalTextTest, SignedAndUnsigned) {
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
    EXPECT_EQ(UnsignedToString(4294967295u), "4294967295");
}

}  // namespace
