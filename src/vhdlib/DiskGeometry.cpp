/*
 * Derives the cylinder, head and sectors-per-track triple from a byte size counted in 512-byte
 * sectors, capped at 65535 cylinders, 16 heads and 255 sectors per track.
 */
#include "vhdlib/DiskGeometry.h"

DiskGeometry ComputeDiskGeometry(std::uint64_t sizeInBytes) {
    constexpr std::uint64_t kMaxSectors = 65535ull * 16 * 255;
    std::uint64_t totalSectors = 0;
    std::uint64_t sectorsPerTrack = 0;
    std::uint64_t heads = 0;
    if (sizeInBytes > kMaxSectors * 512) {
        totalSectors = kMaxSectors;
        sectorsPerTrack = 255;
        heads = 16;
    } else {
        totalSectors = sizeInBytes / 512;
        if (totalSectors > 65535ull * 16 * 63) {
            sectorsPerTrack = 255;
            heads = 16;
        } else {
            // Tries 17, then 31, then 63 sectors per track until cylinders times heads fits within
            // 1024 per head. For example, 10 MiB (20480 sectors) stays at 17 with heads raised to
            // 4, giving 301/4/17, while 1 GiB (2097152 sectors) moves on to 63/16 and gives 2080
            // cylinders.
            sectorsPerTrack = 17;
            std::uint64_t cylinderTimesHeads = totalSectors / 17;
            heads = (cylinderTimesHeads + 1023) / 1024;
            if (heads < 4) {
                heads = 4;
            }
            if (cylinderTimesHeads >= heads * 1024 || heads > 16) {
                sectorsPerTrack = 31;
                heads = 16;
                cylinderTimesHeads = totalSectors / 31;
            }
            if (cylinderTimesHeads >= heads * 1024) {
                sectorsPerTrack = 63;
                heads = 16;
            }
        }
    }
    DiskGeometry geometry;
    geometry.Cylinders = static_cast<std::uint16_t>(totalSectors / sectorsPerTrack / heads);
    geometry.Heads = static_cast<std::uint8_t>(heads);
    geometry.SectorsPerTrack = static_cast<std::uint8_t>(sectorsPerTrack);
    return geometry;
}
