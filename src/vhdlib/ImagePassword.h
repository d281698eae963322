// The image password as the format uses it: UTF-16 code units, little-endian bytes for keys and the digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// UTF-16 code units of a wide text (characters beyond the basic plane become surrogate pairs).
std::u16string ToUtf16(const std::wstring& text);

// The little-endian bytes of the code units, without terminator.
std::vector<std::uint8_t> Utf16LeBytes(const std::u16string& text);

// MD5 of the UTF-16 little-endian bytes: the footer's PasswordDigest.
std::array<std::uint8_t, 16> ImagePasswordDigest(const std::u16string& password);
