/*
 * Converts a wide-character password to UTF-16 and then to little-endian bytes. Both the image
 * cipher keys and the MD5 password digest are made from these same bytes, so any change to the
 * byte layout changes both.
 */
#include "vhdlib/ImagePassword.h"

#include <openssl/evp.h>

std::u16string ToUtf16(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        // Code points above the basic plane become surrogate pairs. For example, U+1F600 gives v =
        // 0xF600, a high unit of 0xD83D and a low unit of 0xDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            const std::uint32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            // Otherwise the low 16 bits of the value are kept as one unit.
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::vector<std::uint8_t> Utf16LeBytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        // Low byte first, so 'a' (0x0061) becomes 61 00.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

std::array<std::uint8_t, 16> ImagePasswordDigest(const std::u16string& password) {
    const std::vector<std::uint8_t> bytes = Utf16LeBytes(password);
    std::array<std::uint8_t, 16> digest{};
    unsigned int length = 0;
    // The result is the 16-byte MD5 of the same bytes that ImageCipher uses as key material.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}
