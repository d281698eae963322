#include "sysprep/DriverListing.h"

#include <algorithm>
#include <array>

namespace {

// Moves past `label` in `text` and returns the value after it, up to the end of its line; false when the label
// is not in `text`. The value itself stays in `text`, so that the next label is searched from it on.
bool TakeValue(std::wstring& text, const std::wstring& label, std::wstring& value) {
    const std::size_t at = text.find(label);
    if (at == std::wstring::npos) {
        return false;
    }
    text.erase(0, at + label.size());
    value = text.substr(0, text.find_first_of(L"\r\n"));
    return true;
}

// A text of at most `width` characters: longer ones keep their first width - 3 followed by "...".
std::wstring Cut(const std::wstring& text, std::size_t width) {
    return text.size() <= width ? text : text.substr(0, width - 3) + L"...";
}

std::wstring Padded(const std::wstring& text, std::size_t width) {
    return text.size() >= width ? text : text + std::wstring(width - text.size(), L' ');
}

constexpr std::array<std::size_t, 5> kColumnWidths{17, 17, 17, 12, 12};

std::wstring Row(const std::array<std::wstring, 5>& cells) {
    std::wstring row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        row += Padded(cells[i], kColumnWidths[i]);
    }
    return row + L"\n";
}

}  // namespace

std::vector<DriverRecord> ParseDriverListing(std::wstring text) {
    std::vector<DriverRecord> drivers;
    for (DriverRecord record; TakeValue(text, L"Published Name : ", record.PublishedName);) {
        if (!TakeValue(text, L"Original File Name : ", record.InfFile) ||
            !TakeValue(text, L"Class Name : ", record.ClassName) ||
            !TakeValue(text, L"Provider Name : ", record.ProviderName) || !TakeValue(text, L"Date : ", record.Date) ||
            !TakeValue(text, L"Version : ", record.Version)) {
            break;
        }
        drivers.push_back(record);
    }
    return drivers;
}

std::vector<DriverRecord> NewDrivers(const std::vector<DriverRecord>& before, const std::vector<DriverRecord>& after) {
    std::vector<DriverRecord> added;
    for (const DriverRecord& driver : after) {
        const bool present = std::any_of(before.begin(), before.end(), [&](const DriverRecord& old) {
            return old.PublishedName == driver.PublishedName;
        });
        if (!present) {
            added.push_back(driver);
        }
    }
    return added;
}

std::wstring DriverInjectionSummary(const std::vector<DriverRecord>& drivers) {
    std::wstring summary = L"\t\t Driver Injection Summary \n\n";
    summary += Row({L"Name", L"Inf File", L"Provider", L"Date", L"Version"});
    summary += std::wstring(75, L'-') + L"\n";
    for (const DriverRecord& driver : drivers) {
        summary += Row({Cut(driver.PublishedName, 16), Cut(driver.InfFile, 15), Cut(driver.ProviderName, 15),
                        Cut(driver.Date, 10), Cut(driver.Version, 10)});
    }
    return summary;
}
