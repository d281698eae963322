#include "app/LkConfig.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

enum class LineKind { CompanyName, ProductName, BuildNo, Version, IsCloud, Region, HomeServerName, End, Other };

// The substrings a line is tested for, in the order that decides between them.
constexpr std::array<std::pair<std::string_view, LineKind>, 8> kLineKeys = {{
    {"CompanyName", LineKind::CompanyName},
    {"ProductName", LineKind::ProductName},
    {"BuildNo", LineKind::BuildNo},
    {"Version", LineKind::Version},
    {"IsCloud", LineKind::IsCloud},
    {"Region", LineKind::Region},
    {"HomeServerName", LineKind::HomeServerName},
    {"[LKEnd]", LineKind::End},
}};

LineKind KindOf(std::string_view line) {
    for (const auto& [key, kind] : kLineKeys) {
        if (line.find(key) != std::string_view::npos) {
            return kind;
        }
    }
    return LineKind::Other;
}

// Everything after the first '=', untrimmed; the whole line when it has none.
std::string_view ValueOf(std::string_view line) {
    const std::size_t equals = line.find('=');
    return equals == std::string_view::npos ? line : line.substr(equals + 1);
}

// One wide character per byte: the file is ASCII, and bytes above 0x7F are kept as their Latin-1 characters.
std::wstring Widen(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal integer the way atoi reads it: leading white space, one sign, digits up to the first other character;
// no digits give 0. Values beyond the 32-bit range are held at its limits.
std::int32_t ParseInteger(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    return static_cast<std::int32_t>(std::min<long long>(std::max<long long>(value, INT_MIN), INT_MAX));
}

// A line as the file's writer meant it: a line written with CR LF ends before the CR.
bool ReadLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace

LkConfigStatus ReadLkConfig(std::istream& in, LkConfig& config) {
    std::string line;
    if (!ReadLine(in, line)) {
        return LkConfigStatus::Read;  // an empty file keeps every default
    }
    if (line != "[LKMain]") {
        return LkConfigStatus::Invalid;
    }
    while (ReadLine(in, line)) {
        if (!line.empty() && line.front() == ';') {
            continue;
        }
        const std::string_view value = ValueOf(line);
        switch (KindOf(line)) {
            case LineKind::CompanyName:
                config.Branding.CompanyName = Widen(value);
                break;
            case LineKind::ProductName:
                config.Branding.ProductName = Widen(value);
                break;
            case LineKind::BuildNo:
                config.Branding.BuildNo = Widen(value);
                break;
            case LineKind::Version:
                config.Branding.Version = Widen(value);
                break;
            case LineKind::IsCloud:
                config.IsCloud = ParseInteger(value) != 0;
                break;
            case LineKind::Region:
                config.Region = ParseInteger(value);
                break;
            case LineKind::HomeServerName:
                config.HomeServerName = Widen(value);
                break;
            case LineKind::End:
                return LkConfigStatus::Read;
            case LineKind::Other:
                break;
        }
    }
    return LkConfigStatus::Read;
}

LkConfigStatus LoadLkConfig(const std::string& path, LkConfig& config) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return LkConfigStatus::Missing;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return LkConfigStatus::Missing;
    }
    return ReadLkConfig(in, config);
}
