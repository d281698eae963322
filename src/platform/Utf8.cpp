/*
 * Converts between wide strings and UTF-8 by hand, one code point at a time, with each wchar_t
 * taken as a whole code point. Anything that is not a Unicode scalar value, and any byte run that
 * is not a shortest-form sequence, becomes U+FFFD.
 */
#include "platform/Utf8.h"

#include <algorithm>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        char32_t c = static_cast<char32_t>(wc);
        if (!IsScalarValue(c)) {
            c = kReplacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // A lead byte that matches none of these branches, such as a lone continuation byte 80–BF
        // or F8–FF, leaves length at 0 and is replaced.
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        }
        std::size_t taken = 1;
        // A sequence cut short by the end of the text is invalid.
        bool valid = length != 0 && pos + length <= text.size();
        for (; valid && taken < length; ++taken) {
            const auto next = static_cast<unsigned char>(text[pos + taken]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and both bytes
        // become one U+FFFD.
        if (valid && (c < minimum || !IsScalarValue(c))) {
            valid = false;
        }
        out.push_back(static_cast<wchar_t>(valid ? c : kReplacement));
        // On failure it skips the lead and the continuation bytes already taken, so E2 82 41 gives
        // U+FFFD and then 'A'.
        pos += valid ? length : std::max<std::size_t>(taken, 1);
    }
    return out;
}
