// Small string helpers shared by the cipher objects and the transport layer: an inclusive substring with a
// fixed error text, and decimal conversions. They live here, at the bottom of the two folders, because the
// password decoder needs the substring operation and the transport layer builds on this library.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kSubStringIndexError = "LK0150:Begin or last index is wrong :";

// The characters of `text` from `beginIndex` to `endIndex`, both counted from 0 and the end inclusive; the result
// stops at the end of the text. Both indices equal to the length give the empty string. Any other index outside
// the text throws the fixed text message (std::string) kSubStringIndexError.
std::string SubString(const std::string& text, int beginIndex, int endIndex);

// Decimal text of a value, with a leading "-" for negative values.
std::string IntToString(std::int32_t value);
std::string UnsignedToString(std::uint32_t value);
