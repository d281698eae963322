// Conversions between the console's wide texts and the UTF-8 bytes of Linux paths, files and messages.
#pragma once

#include <string>
#include <string_view>

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
