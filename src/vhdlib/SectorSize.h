// Bytes per sector of the block device that holds a path (or of the device the path names): BLKSSZGET on it,
// 512 when it cannot be found or asked.
#pragma once

#include <cstdint>
#include <string>

std::uint32_t BytesPerSectorOfPath(const std::string& path);
