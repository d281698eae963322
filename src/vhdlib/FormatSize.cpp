/*
 * Formats a byte count in the largest binary unit not above it, with one decimal taken, truncated,
 * from the next smaller unit; a count below 1024 shows as bytes with ".0". The two public
 * functions differ only in the separator.
 */
#include "vhdlib/FormatSize.h"

#include <cwchar>

namespace {

std::wstring Format(std::uint64_t n, const wchar_t* separator) {
    constexpr std::uint64_t KB = 1024;
    constexpr std::uint64_t MB = KB << 10;
    constexpr std::uint64_t GB = MB << 10;
    constexpr std::uint64_t TB = GB << 10;
    std::uint64_t whole = n;
    std::uint64_t tenths = 0;
    const wchar_t* unit = L"B";
    if (n >= TB) {
        whole = n / TB;
        tenths = ((n / GB) % 1024) * 10 / 1024;
        unit = L"TB";
    } else if (n >= GB) {
        // For 256,000,000,000 bytes: 238 whole GB, 244140 MiB of which 428 are left over, and 4280
        // / 1024 gives 4 tenths, so "238.4 GB".
        whole = n / GB;
        tenths = ((n / MB) % 1024) * 10 / 1024;
        unit = L"GB";
    } else if (n >= MB) {
        whole = n / MB;
        tenths = ((n / KB) % 1024) * 10 / 1024;
        unit = L"MB";
    } else if (n >= KB) {
        whole = n / KB;
        tenths = (n % 1024) * 10 / 1024;
        unit = L"KB";
    }
    wchar_t text[64];
    // The integer part is shown as a 32-bit unsigned value.
    std::swprintf(text, 64, L"%u.%01u%ls%ls", static_cast<unsigned>(static_cast<std::uint32_t>(whole)),
                  static_cast<unsigned>(tenths), separator, unit);
    return text;
}

}  // namespace

std::wstring FormatSize(std::uint64_t bytes) {
    return Format(bytes, L" ");
}

std::wstring FormatSizeCompact(std::uint64_t bytes) {
    return Format(bytes, L"");
}
