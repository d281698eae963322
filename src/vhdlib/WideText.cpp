/*
 * Converts between UTF-8 and wide strings by hand, with one wchar_t per code point. Malformed
 * input becomes U+FFFD instead of raising an error.
 */
#include "vhdlib/WideText.h"

#include <cstdint>

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Classifies the lead byte. 0xxxxxxx takes 0 more bytes, 110xxxxx takes 1, 1110xxxx takes
        // 2 and 11110xxx takes 3. A continuation byte or any other byte gives -1.
        const int extra = lead < 0x80           ? 0
                          : (lead >> 5) == 0x6  ? 1
                          : (lead >> 4) == 0xE  ? 2
                          : (lead >> 3) == 0x1E ? 3
                                                : -1;
        // size - i <= extra means fewer than `extra` bytes follow the lead.
        if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) {
            out.push_back(L'\xFFFD');  // a byte that starts no sequence, or a sequence cut off at the end
            ++i;
            continue;
        }
        // 0x3F >> extra keeps 5, 4 or 3 payload bits. For C3 A9, the value is 0xC3 & 0x1F = 3,
        // then (3 << 6) | 0x29 = 0xE9.
        std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(L'\xFFFD');
            // Only one byte is skipped, so the bytes that follow are examined again as possible
            // leads.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        auto code = static_cast<std::uint32_t>(wc);
        // Values above U+10FFFF can occur with a 32-bit wchar_t, and they become U+FFFD.
        if (code > 0x10FFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}
