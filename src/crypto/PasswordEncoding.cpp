/*
 * Converts passwords to and from the digit-group text. The decoder walks the text group by group,
 * checking each count, its digits and its number before turning that number back into one
 * character. The encoder writes each character as its number, prefixed by the number's digit
 * count.
 */
#include "crypto/PasswordEncoding.h"

#include <algorithm>
#include <cctype>

#include "crypto/StreamCipherConstants.h"
#include "crypto/StringUtil.h"

namespace {

const char* const kInvalidEncodedText = "Given encrypted string is invalid.";

[[noreturn]] void ThrowInvalid() {
    throw std::string(kInvalidEncodedText);
}

}  // namespace

std::string DecodeEncryptedString(const std::string& encoded) {
    using namespace stream_cipher;
    // The number of the largest character 255 is 254 * 3 + 100 = 862; the smallest, character 1,
    // is 100.
    constexpr long kLargest = (255 - 1) * kEncodingMultiplier + kEncodingOffset;
    std::string password;
    const int length = static_cast<int>(encoded.size());
    int position = 0;
    while (position < length) {
        const char lead = encoded[static_cast<std::size_t>(position)];
        if (lead < '1' || lead > '9') {
            ThrowInvalid();
        }
        const int count = lead - '0';
        // The end index is inclusive: for "3292" at position 0 this cuts positions 1 to 3, giving
        // "292".
        const std::string digits = SubString(encoded, position + 1, position + count);
        if (static_cast<int>(digits.size()) != count ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            ThrowInvalid();
        }
        // At most nine digits: a long holds them.
        const long number = std::stol(digits);
        if (number < kEncodingOffset || number > kLargest || (number - kEncodingOffset) % kEncodingMultiplier != 0) {
            ThrowInvalid();
        }
        // Inverts the encoding: 292 gives (292 - 100) / 3 + 1 = 65, the character 'A'.
        password.push_back(static_cast<char>((number - kEncodingOffset) / kEncodingMultiplier + 1));
        position += 1 + count;
    }
    return password;
}

std::string EncodeEncryptedString(const std::string& password) {
    using namespace stream_cipher;
    std::string encoded;
    encoded.reserve(password.size() * 4);
    for (const unsigned char c : password) {
        if (c == 0) {
            throw std::string("Given string cannot be encoded.");
        }
        const std::string number = std::to_string((c - 1) * kEncodingMultiplier + kEncodingOffset);
        encoded += std::to_string(number.size()) + number;
    }
    return encoded;
}
