// Conversions between the wide texts the library is given (paths, passwords) and the UTF-8 bytes of the file
// system, and of the UTF-16 Parent Unicode Name.
#pragma once

#include <string>

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// UTF-16 code units (surrogate pairs joined) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
