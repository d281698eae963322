// Texts the console shows or derives keys from: an MD5 digest in hexadecimal and a byte count in binary units.
#pragma once

#include <cstdint>
#include <string>

// The MD5 digest of the bytes of `text`: 32 lower-case hexadecimal digits.
std::wstring Md5Hex(const std::string& text);

// A byte count in binary units: "%u.%03u%s" with TB, GB, MB, KB or B ("1.500GB" for one and a half GiB).
std::wstring FormatByteSize(std::uint64_t bytes);
