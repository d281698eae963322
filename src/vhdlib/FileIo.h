// Positioned reads and writes that go on after partial transfers and interruptions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Bytes read (fewer than `length` only at the end of the file); -1 on error with errno set.
ssize_t ReadAt(int fd, void* buffer, std::size_t length, std::uint64_t offset);

// True when every byte was written; false with errno set otherwise.
bool WriteAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset);
