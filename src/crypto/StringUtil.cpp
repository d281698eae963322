#include "crypto/StringUtil.h"

std::string SubString(const std::string& text, int beginIndex, int endIndex) {
    const auto length = static_cast<long long>(text.size());
    if (beginIndex >= 0 && endIndex >= 0 && beginIndex < length && endIndex <= length) {
        if (endIndex < beginIndex) {
            return std::string();
        }
        return text.substr(static_cast<std::size_t>(beginIndex), static_cast<std::size_t>(endIndex - beginIndex + 1));
    }
    if (beginIndex == length && endIndex == length) {
        return std::string();
    }
    // The text may be a secret (the password decoder cuts its digit groups with this): the message names nothing
    // of it, nor where it failed.
    throw std::string(kSubStringIndexError);
}

std::string IntToString(std::int32_t value) {
    return std::to_string(value);
}

std::string UnsignedToString(std::uint32_t value) {
    return std::to_string(value);
}
