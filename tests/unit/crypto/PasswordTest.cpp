#include <gtest/gtest.h>

#include "crypto/PasswordEncoding.h"
#include "crypto/PasswordPadding.h"
#include "crypto/StreamCipherConstants.h"

namespace {

const std::string kPadding(stream_cipher::kPasswordPadding);

TEST(PadPasswordTest, PaddingComesFromTheOffsetOfThePasswordLength) {
    struct Case {
        std::string password;
        int keyLength;
        std::string expected;
    } const cases[] = {
        {"abcde", 24, "abcde" + kPadding.substr(5, 19)},                       // shorter: up to the key length
        {"0123456789abcdef", 8, "0123456789abcdef" + kPadding.substr(16, 8)},  // multiple of 8 gains 8
        {std::string(20, 'x'), 16, std::string(20, 'x') + kPadding.substr(20, 4)},
        {std::string(24, 'y'), 16, std::string(24, 'y') + kPadding.substr(24, 8)},
        {"exactly8", 8, "exactly8"},
        {"", 16, kPadding.substr(0, 16)},
        {std::string(60, 'z'), 16, std::string(60, 'z')},  // past the padding string: nothing to add
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PadPassword(c.password, c.keyLength), c.expected) << c.password << " " << c.keyLength;
    }
    EXPECT_EQ(kPadding.size(), 56u);
}

TEST(PasswordEncodingTest, DecodesGroupsOfDigits) {
    struct Case {
        const char* encoded;
        std::string expected;
    } const cases[] = {
        {"", ""},
        {"3100", "\x01"},
        {"3862", "\xFF"},
        // 'p' = 112 -> 433, 'w' = 119 -> 454, '1' = 49 -> 244
        {"3433345432443244", "pw11"},
        // A group may announce another digit count as long as its number decodes.
        {"40433", "p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeEncryptedString(c.encoded), c.expected) << c.encoded;
    }
}

TEST(PasswordEncodingTest, RejectsInvalidTexts) {
    const char* const invalid[] = {
        "0100",      // count 0
        "x100",      // count not a digit
        "310",       // one digit short (cut by the substring operation)
        "31a0",      // not a digit
        "3099",      // below the first character
        "3101",      // not a multiple of the step
        "3865",      // beyond 255
        "3100 ",     // trailing blank as a count
        "3100-100",  // sign as a count
    };
    for (const char* text : invalid) {
        try {
            DecodeEncryptedString(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const std::string& message) {
            EXPECT_EQ(message, "Given encrypted string is invalid.") << text;
        }
    }
    // A group that runs past the end by more than one digit gets the substring operation's message, which
    // names nothing of the secret text either.
    for (const char* text : {"31003", "3433345432443"}) {
        try {
            DecodeEncryptedString(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const std::string& message) {
            EXPECT_EQ(message, "LK0150:Begin or last index is wrong :") << text;
        }
    }
}

TEST(PasswordEncodingTest, EveryCharacterRoundTrips) {
    std::string all;
    for (int c = 1; c < 256; ++c) {
        all.push_back(static_cast<char>(c));
    }
    const std::string encoded = EncodeEncryptedString(all);
    EXPECT_EQ(encoded.size(), all.size() * 4);
    EXPECT_EQ(encoded.substr(0, 8), "31003103");
    EXPECT_EQ(DecodeEncryptedString(encoded), all);
    EXPECT_THROW(EncodeEncryptedString(std::string("a\0b", 3)), std::string);
}

}  // namespace
