/*
 * Reads the disk number from an image file name, rejecting names that have no digits after "Disk"
 * or whose number is above 1,000,000.
 */
#include "wizard/ImageDiskIndex.h"

#include <cwctype>

std::optional<int> ImageDiskIndex(const std::wstring& imagePath) {
    const std::size_t separator = imagePath.find_last_of(L'/');
    const std::wstring name = separator == std::wstring::npos ? imagePath : imagePath.substr(separator + 1);
    constexpr std::wstring_view prefix = L"Disk";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::size_t position = prefix.size();
    long long number = 0;
    // Checking the limit before each step keeps the number small: "Disk2000000" stops at 2,000,000
    // and is rejected.
    while (position < name.size() && std::iswdigit(name[position]) != 0 && number <= 1'000'000) {
        number = number * 10 + (name[position] - L'0');
        ++position;
    }
    if (position == prefix.size() || number > 1'000'000) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}
