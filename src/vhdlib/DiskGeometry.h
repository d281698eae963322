// Cylinders, heads and sectors per track recorded in the footer for a disk of a given size.
#pragma once

#include <cstdint>

struct DiskGeometry {
    std::uint16_t Cylinders = 0;
    std::uint8_t Heads = 0;
    std::uint8_t SectorsPerTrack = 0;
};

DiskGeometry ComputeDiskGeometry(std::uint64_t sizeInBytes);
