// Conversion between the system's wide texts (UTF-32 wchar_t here) and the UTF-8 bytes of file names, program
// arguments and program output. Invalid sequences become U+FFFD; nothing is dropped silently.
#pragma once

#include <string>
#include <string_view>

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
