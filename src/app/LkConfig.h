// The reader of lk.conf, the console's configuration file beside the program:
//   [LKMain]                   first line, exactly these eight characters
//   ; comment                  a line whose first character is ';'
//   Key=Value                  a line is tested for containing CompanyName, ProductName, BuildNo, Version,
//                              IsCloud, Region, HomeServerName, [LKEnd] in this order; the first found decides
//   [LKEnd]                    reading ends here (or at the end of the file)
// A value is everything after the first '=' (the whole line when there is none), untrimmed. IsCloud and Region
// are decimal integers parsed like atoi. The last line of a key wins. A malformed value is never an error.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "app/Branding.h"

// What the file sets: the branding strings and the three values that go into the recovery context.
struct LkConfig {
    BrandingStrings Branding;
    bool IsCloud = false;
    std::int32_t Region = 0;
    std::wstring HomeServerName;
};

enum class LkConfigStatus {
    Read,     // the file was read (an empty file included); the values it holds are in the config
    Missing,  // the file could not be opened; the config is unchanged
    Invalid,  // the first line is not "[LKMain]"; the config is unchanged
};

// Reads the lines of `in` into `config`, which holds the defaults on entry.
LkConfigStatus ReadLkConfig(std::istream& in, LkConfig& config);

// Opens `path` and reads it as above.
LkConfigStatus LoadLkConfig(const std::string& path, LkConfig& config);
