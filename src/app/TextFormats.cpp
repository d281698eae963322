/*
 * Produces two display texts. Md5Hex turns OpenSSL's one-shot MD5 digest into lower-case
 * hexadecimal. FormatByteSize scales a byte count by the largest binary unit it reaches and prints
 * it with three decimals.
 */
#include "app/TextFormats.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/Utf8.h"

std::wstring Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // When OpenSSL reports failure, the result is an empty string and no partial digest is
    // returned.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble is written first, so the byte 0xA7 becomes "a7"; MD5's 16 bytes give 32
        // digits.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

std::wstring FormatByteSize(std::uint64_t bytes) {
    struct Unit {
        int shift;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{40, "TB"}, {30, "GB"}, {20, "MB"}, {10, "KB"}};
    unsigned whole = static_cast<unsigned>(bytes);
    unsigned fraction = 0;
    const char* unit = "B";
    for (const Unit& candidate : kUnits) {
        if (bytes >= (std::uint64_t{1} << candidate.shift)) {
            whole = static_cast<unsigned>(bytes >> candidate.shift);
            // The next 10 bits below the unit, scaled to thousandths and truncated: 1.5 GiB is
            // 1610612736, and 1610612736 >> 20 is 1536; 1536 & 0x3FF is 512, and 512 * 1000 >> 10
            // is 500, giving "1.500GB".
            fraction = static_cast<unsigned>(((bytes >> (candidate.shift - 10)) & 0x3FF) * 1000 >> 10);
            unit = candidate.name;
            break;
        }
    }
    char text[80];
    // A count under 1024 keeps unit "B" with fraction 0, so 512 prints as "512.000B".
    std::snprintf(text, sizeof text, "%u.%03u%s", whole, fraction, unit);
    return Utf8ToWide(text);
}
