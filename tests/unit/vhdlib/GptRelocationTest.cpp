// The move of a GUID partition table's backup copy to the end of a larger disk, on synthetic tables written by
// the test itself (field by field, from the table's published layout) into sparse files.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"
#include "vhdlib/GptRelocation.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads size bytes at at as little-endian, taking the highest byte first and shifting it up.
std::uint64_t Le(const Bytes& b, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

// Writes the low size bytes of v, lowest first; higher bits are dropped.
void PutLe(Bytes& b, std::size_t at, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// zlib's CRC-32 from a zero start, the checksum both CRC fields of the header hold.
std::uint32_t Crc(const std::uint8_t* data, std::size_t length) {
    return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(length)));
}

// Bytes past the end of the file stay zero, as the vector starts zeroed and a short read leaves
// the rest.
Bytes ReadAt(const std::string& path, std::uint64_t offset, std::size_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
}

void WriteAt(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
    // in|out mode does not create the file, so the file must already exist, as the constructor
    // ensures.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 16384 bytes of entries: 4 sectors of 4096 bytes or 32 of 512.
constexpr std::uint32_t kEntries = 128;
constexpr std::uint32_t kEntrySize = 128;

// A disk of `sectors` sectors with a protective MBR and both GPT copies (128 entries) as partitioning tools
// write them, partitions given as first and last sector.
struct SyntheticDisk {
    std::string Path;
    std::uint32_t SectorSize;
    std::uint64_t Sectors;
    std::uint64_t EntrySectors() const { return kEntries * kEntrySize / SectorSize; }

    SyntheticDisk(std::string path, std::uint32_t sectorSize, std::uint64_t sectors,
                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& partitions)
        : Path(std::move(path)), SectorSize(sectorSize), Sectors(sectors) {
        // Creates or empties the file so WriteAt can open it; the last header write sets its
        // length to sectors * sectorSize.
        std::ofstream(Path).close();
        Bytes mbr(SectorSize);
        mbr[446 + 4] = 0xEE;
        PutLe(mbr, 446 + 8, 1, 4);
        // The protective entry starts at sector 1 and covers the rest of the disk, its 32-bit
        // length capped at 0xFFFFFFFF.
        PutLe(mbr, 446 + 12, std::min<std::uint64_t>(sectors - 1, 0xFFFFFFFF), 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        WriteAt(Path, 0, mbr);
        Bytes entries(kEntries * kEntrySize);
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            entries[i * kEntrySize] = 0xAF;  // any type GUID that is not all zeros
            // Each entry keeps its first and last sector at bytes 32 and 40, 8 bytes each.
            PutLe(entries, i * kEntrySize + 32, partitions[i].first, 8);
            PutLe(entries, i * kEntrySize + 40, partitions[i].second, 8);
        }
        const std::uint64_t last = sectors - 1;
        WriteAt(Path, 2 * SectorSize, entries);
        // The backup array fills the sectors just before the last one, which holds the backup
        // header.
        WriteAt(Path, (last - EntrySectors()) * SectorSize, entries);
        // Each header names itself and the other copy: the primary at 1 points at last, the backup
        // at last points at 1.
        WriteAt(Path, SectorSize, Header(1, last, 2, entries));
        WriteAt(Path, last * SectorSize, Header(last, 1, last - EntrySectors(), entries));
    }

    Bytes Header(std::uint64_t mine, std::uint64_t alternate, std::uint64_t entriesLba, const Bytes& entries) const {
        Bytes h(SectorSize);
        std::memcpy(h.data(), "EFI PART", 8);
        PutLe(h, 8, 0x00010000, 4);
        PutLe(h, 12, 92, 4);
        PutLe(h, 24, mine, 8);
        PutLe(h, 32, alternate, 8);
        // The usable range lies between the two arrays: for 1024 sectors of 4096 bytes, first 2 +
        // 4 = 6 and last 1024 - 2 - 4 = 1018.
        PutLe(h, 40, 2 + EntrySectors(), 8);
        PutLe(h, 48, Sectors - 2 - EntrySectors(), 8);
        h[56] = 0x42;  // disk GUID
        PutLe(h, 72, entriesLba, 8);
        PutLe(h, 80, kEntries, 4);
        PutLe(h, 84, kEntrySize, 4);
        // The array CRC goes in first because the header CRC covers it, and the header CRC is
        // taken over 92 bytes while its own field is still zero.
        PutLe(h, 88, Crc(entries.data(), entries.size()), 4);
        PutLe(h, 16, Crc(h.data(), 92), 4);
        return h;
    }
    Bytes Sector(std::uint64_t lba) const { return ReadAt(Path, lba * SectorSize, SectorSize); }
};

// A header read back: its CRC32 holds, and its fields.
struct HeaderFields {
    bool Valid;
    std::uint64_t Mine, Alternate, FirstUsable, LastUsable, EntriesLba;
    std::uint32_t EntriesCrc;
};

// The sector is a copy so its CRC field can be zeroed before recomputing, as Header did; Valid
// needs the signature and a matching CRC.
HeaderFields Fields(Bytes sector) {
    const auto crc = static_cast<std::uint32_t>(Le(sector, 16, 4));
    PutLe(sector, 16, 0, 4);
    return {std::memcmp(sector.data(), "EFI PART", 8) == 0 && Crc(sector.data(), 92) == crc,
            Le(sector, 24, 8),
            Le(sector, 32, 8),
            Le(sector, 40, 8),
            Le(sector, 48, 8),
            Le(sector, 72, 8),
            static_cast<std::uint32_t>(Le(sector, 88, 4))};
}

// The synthetic disk grown (sparse) to `sectors`, as the larger target it stands for.
void Grow(const SyntheticDisk& disk, std::uint64_t sectors) {
    // resize_file appends zero bytes, so everything past the old last sector reads as zeros.
    std::filesystem::resize_file(disk.Path, sectors * disk.SectorSize);
}

// EXPECT rather than ASSERT, since gtest's fatal asserts only work in functions returning void;
// the target size goes in as bytes.
GptRelocation Move(const SyntheticDisk& disk, std::uint64_t sectors) {
    BlockDevice device(disk.Path, BlockDevice::Access::ReadWrite);
    EXPECT_TRUE(device.IsOpen());
    return MoveGptBackupToEnd(device, disk.SectorSize, sectors * disk.SectorSize);
}

TEST(GptRelocationTest, BackupOf4096ByteSectorTableMovesToTheEndOfADiskTwiceItsSize) {
    const TempDir dir;
    const SyntheticDisk disk(dir / "disk", 4096, 1024, {{6, 511}, {512, 1017}});
    const Bytes entries = ReadAt(disk.Path, 2 * 4096, kEntries * kEntrySize);

    Grow(disk, 2048);
    // Doubling to 2048 sectors moves the backup header from 1023 to 2047 and its array from 1019
    // to 2043.
    const GptRelocation moved = Move(disk, 2048);
    ASSERT_EQ(moved.Result, GptRelocationResult::Moved) << moved.Text;
    // 128 entries of 128 bytes fill 4 sectors of 4096 bytes.
    const HeaderFields primary = Fields(disk.Sector(1));
    EXPECT_TRUE(primary.Valid);
    EXPECT_EQ(primary.Mine, 1u);
    EXPECT_EQ(primary.Alternate, 2047u);
    EXPECT_EQ(primary.FirstUsable, 6u);
    // The last usable sector grows with the disk: 2048 - 2 - 4 = 2042.
    EXPECT_EQ(primary.LastUsable, 2042u);
    EXPECT_EQ(primary.EntriesLba, 2u);
    EXPECT_EQ(primary.EntriesCrc, Crc(entries.data(), entries.size()));
    const HeaderFields backup = Fields(disk.Sector(2047));
    EXPECT_TRUE(backup.Valid);
    EXPECT_EQ(backup.Mine, 2047u);
    EXPECT_EQ(backup.Alternate, 1u);
    EXPECT_EQ(backup.FirstUsable, 6u);
    EXPECT_EQ(backup.LastUsable, 2042u);
    EXPECT_EQ(backup.EntriesLba, 2043u);
    EXPECT_EQ(backup.EntriesCrc, primary.EntriesCrc);
    EXPECT_EQ(ReadAt(disk.Path, 2043 * 4096, entries.size()), entries);
    EXPECT_EQ(ReadAt(disk.Path, 2 * 4096, entries.size()), entries);
    // The protective entry's length becomes 2048 - 1 sectors.
    EXPECT_EQ(Le(disk.Sector(0), 446 + 12, 4), 2047u);
    // No partition covers sector 1023, so the old backup header is cleared to zeros.
    EXPECT_EQ(disk.Sector(1023), Bytes(4096)) << "the old backup header is still there";

    const std::string before = ReadAll(disk.Path);
    // A second move must change no byte; the file is compared with == so a failure does not print
    // its 8 MiB.
    EXPECT_EQ(Move(disk, 2048).Result, GptRelocationResult::AlreadyAtEnd);
    EXPECT_TRUE(ReadAll(disk.Path) == before);
}

TEST(GptRelocationTest, ProtectivePartitionIsCappedAndAPartitionOverTheOldBackupHeaderIsKept) {
    const TempDir dir;
    // A partition that reaches over the old backup header's sector: its data stays.
    const SyntheticDisk disk(dir / "disk", 512, 65536, {{34, 65535}});
    const Bytes oldBackup = disk.Sector(65535);
    // 3 TiB / 512 = 6442450944 sectors, more than a 32-bit MBR length holds.
    const std::uint64_t threeTiB = 3ull << 40;

    Grow(disk, threeTiB / 512);
    ASSERT_EQ(Move(disk, threeTiB / 512).Result, GptRelocationResult::Moved);
    EXPECT_EQ(Le(disk.Sector(0), 446 + 12, 4), 0xFFFFFFFFu);
    // 3 TiB / 512 - 2 - 32, with 32 array sectors of 512 bytes.
    EXPECT_EQ(Fields(disk.Sector(1)).LastUsable, threeTiB / 512 - 34);
    EXPECT_TRUE(Fields(disk.Sector(threeTiB / 512 - 1)).Valid);
    EXPECT_EQ(disk.Sector(65535), oldBackup);
}

TEST(GptRelocationTest, DisksWithoutAValidPrimaryTableAreLeftAlone) {
    const TempDir dir;
    const struct {
        // 4096 is the first signature byte of the primary header; 4096 + 60 lies in its disk GUID,
        // breaking the header CRC; 2 * 4096 + 200 lies in the second entry, breaking the array
        // CRC.
        const char* name;
        std::uint64_t offset;  // a byte changed in the synthetic disk, as (offset, value)
        std::uint8_t value;
        std::uint64_t targetSectors;
    } cases[] = {
        {"an MBR disk (no GPT signature)", 4096, 'X', 2048},
        {"a damaged primary header", 4096 + 60, 0x99, 2048},
        {"a damaged partition array", 2 * 4096 + 200, 0x99, 2048},
        {"a table of a disk larger than the target", 0, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntheticDisk disk(dir / "disk", 4096, 1024, {{6, 1017}});
        // Offset 0 means no change: that case only shrinks the target to 1000 of 1024 sectors.
        if (c.offset != 0) {
            WriteAt(disk.Path, c.offset, Bytes{c.value});
        }
        const std::string before = ReadAll(disk.Path);
        const GptRelocation result = Move(disk, c.targetSectors);
        EXPECT_EQ(result.Result, GptRelocationResult::NoGpt) << result.Text;
        // Every refusal carries a text and leaves the file byte for byte as it was.
        EXPECT_FALSE(result.Text.empty());
        EXPECT_TRUE(ReadAll(disk.Path) == before);
    }
}

}  // namespace
