/*
 * Decodes UTF-16 into wide characters and lets the platform converter produce UTF-8.
 */
#include "vhdlib/PathText.h"

std::string Utf16ToUtf8(const std::u16string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one joins: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        wide.push_back(static_cast<wchar_t>(c));  // an unpaired surrogate is replaced by the platform's converter
    }
    return WideToUtf8(wide);
}
