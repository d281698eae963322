// Size texts of the device listing: binary units with one truncated decimal ("238.4 GB", "1023.0 B").
#pragma once

#include <cstdint>
#include <string>

// "%u.%01u %s": integer part, tenths, unit.
std::wstring FormatSize(std::uint64_t bytes);
// The same without the blank before the unit ("238.4GB"), as the VHD recovery page shows capacities.
std::wstring FormatSizeCompact(std::uint64_t bytes);
