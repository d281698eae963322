// Conversions between the wide texts the library is given (paths, passwords) and the UTF-8 bytes of the file
// system (the platform's converter), and of the UTF-16 Parent Unicode Name.
#pragma once

#include <string>

#include "platform/Utf8.h"

// UTF-16 code units (surrogate pairs joined) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
