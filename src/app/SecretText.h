// Secrets the console holds in memory (the image password, derived keys) are overwritten before they are let go,
// so that a finished operation leaves no key behind in the process.
#pragma once

#include <string>

// Overwrites the characters of `secret` with zeros and empties it.
void WipeSecret(std::wstring& secret);
void WipeSecret(std::string& secret);
