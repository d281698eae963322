// The search for a backup set's configuration file in its folder.
#pragma once

#include <string>

// The full path of the first file in `folder` whose name contains ".sbc" (case-sensitive), or empty. Retries a
// folder that cannot be opened ten times, a second apart; a folder that fails while it is read gives "".
std::wstring FindBackupConfigFile(const std::wstring& folder);
