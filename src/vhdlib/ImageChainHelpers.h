// Thin helpers over CVHDFile for the wizard's checks: the virtual size of an image chain and its password.
#pragma once

#include <cstdint>
#include <string>

// Opens the chain read-only and returns the newest file's Current Size after a trial read of the first 512 bytes
// of the virtual disk (0 when that read raises). Opening failures are printed on stdout and re-raised.
std::uint64_t GetImageDiskSize(const std::wstring& path, const wchar_t* password);

// Opens the chain read-only with the password and closes it again; every exception reaches the caller.
bool VerifyImagePassword(const std::wstring& path, const wchar_t* password);
