/*
 * Moves a GPT's backup copy to the real end of a disk larger than the one the table describes, for
 * example after restoring an image onto a bigger target. MoveGptBackupToEnd reads sectors 0 and 1,
 * validates the primary header and the CRC of its partition array, and builds a moved primary
 * header and a new backup header. It writes the array and backup header at the end and flushes
 * before rewriting the protective MBR and primary header, then erases the old backup header when
 * no partition covers it. Before each overwrite it records the bytes being replaced in Rewritten.
 * ExtendPartitionTableToDiskEnd runs it with the device's logical sector size, logs the outcome,
 * and fails only when a read, write or allocation failed.
 */
#include "vhdlib/GptRelocation.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/LoggingFacade.h"
#include "vhdlib/BigEndian.h"

namespace {

constexpr char kHeaderSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
// The header may be no shorter than 92 bytes and no longer than one sector; entries are at least
// 128 bytes.
constexpr std::uint32_t kSmallestHeaderSize = 92;
constexpr std::uint32_t kSmallestEntrySize = 128;
// Far more than partitioning tools write (128 entries of 128 bytes): a larger array is a damaged header.
constexpr std::uint64_t kLargestEntryArray = 1 << 20;
// The target's descriptor may be open for direct I/O, which wants aligned buffers.
constexpr std::size_t kBufferAlignment = 4096;

// Byte offsets of the header fields used here (all little-endian).
constexpr std::size_t kHeaderSizeAt = 12;
constexpr std::size_t kHeaderCrcAt = 16;
constexpr std::size_t kMyLbaAt = 24;
constexpr std::size_t kAlternateLbaAt = 32;
constexpr std::size_t kFirstUsableAt = 40;
constexpr std::size_t kLastUsableAt = 48;
constexpr std::size_t kEntriesLbaAt = 72;
constexpr std::size_t kEntryCountAt = 80;
constexpr std::size_t kEntrySizeAt = 84;
constexpr std::size_t kEntriesCrcAt = 88;
// A partition entry: its type GUID (all zeros when unused), then its first and last sector.
constexpr std::size_t kEntryFirstLbaAt = 32;
constexpr std::size_t kEntryLastLbaAt = 40;

// The MBR's partition entries and boot signature; the protective partition's type.
constexpr std::size_t kMbrEntriesAt = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kMbrSignatureAt = 510;
constexpr std::uint8_t kProtectiveType = 0xEE;
constexpr std::uint64_t kLargestMbrSectorCount = 0xFFFFFFFF;

std::uint64_t LoadLe64(const std::uint8_t* p) {
    // The low 32-bit half comes first in memory; StoreLe64 writes the halves in the same order.
    return std::uint64_t{LoadLe32(p)} | std::uint64_t{LoadLe32(p + 4)} << 32;
}

void StoreLe64(std::uint8_t* p, std::uint64_t v) {
    StoreLe32(p, static_cast<std::uint32_t>(v));
    StoreLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    // zlib's CRC-32 is seeded with its initial value; the length fits uInt because headers are at
    // most a sector and arrays at most 1 MiB.
    return static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), data, static_cast<uInt>(length)));
}

// Zeroed whole sectors in memory.
class SectorBuffer {
public:
    // aligned_alloc needs a size that is a multiple of the alignment, so 512 bytes allocate 4096,
    // but only the requested bytes are zeroed and Size reports the requested length.
    explicit SectorBuffer(std::size_t length)
        : length_(length),
          data_(static_cast<std::uint8_t*>(std::aligned_alloc(
              kBufferAlignment, (length + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment))) {
        if (data_) {
            std::memset(data_.get(), 0, length_);
        }
    }
    bool Allocated() const { return data_ != nullptr; }
    std::uint8_t* Data() const { return data_.get(); }
    std::size_t Size() const { return length_; }

private:
    // Memory from aligned_alloc is released with free.
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::size_t length_;
    std::unique_ptr<std::uint8_t, Free> data_;
};

struct GptHeader {
    std::uint32_t HeaderSize = 0;
    std::uint64_t MyLba = 0;
    std::uint64_t AlternateLba = 0;
    std::uint64_t FirstUsableLba = 0;
    std::uint64_t LastUsableLba = 0;
    std::uint64_t EntriesLba = 0;
    std::uint32_t EntryCount = 0;
    std::uint32_t EntrySize = 0;
    std::uint32_t EntriesCrc = 0;
    // Widened before multiplying so a 32-bit count times a 32-bit size cannot wrap; the usual 128
    // entries of 128 bytes give 16384.
    std::uint64_t EntryArrayBytes() const { return std::uint64_t{EntryCount} * EntrySize; }
};

// The header in `sector` (read from sector 1 of a disk of `sectorCount` sectors) when it is a valid primary GPT
// header; otherwise none, with the reason in `why`.
std::optional<GptHeader> ParsePrimaryHeader(const std::uint8_t* sector, std::uint32_t sectorSize,
                                            std::uint64_t sectorCount, std::string& why) {
    if (std::memcmp(sector, kHeaderSignature, sizeof kHeaderSignature) != 0) {
        why = "the disk has no GUID partition table";
        return std::nullopt;
    }
    GptHeader header;
    header.HeaderSize = LoadLe32(sector + kHeaderSizeAt);
    if (header.HeaderSize < kSmallestHeaderSize || header.HeaderSize > sectorSize) {
        why = "the GPT header's size is invalid";
        return std::nullopt;
    }
    // The header CRC is computed with its own field set to zero, so a copy with that field cleared
    // is checked against the stored value.
    std::vector<std::uint8_t> copy(sector, sector + header.HeaderSize);
    StoreLe32(copy.data() + kHeaderCrcAt, 0);
    if (Crc32(copy.data(), copy.size()) != LoadLe32(sector + kHeaderCrcAt)) {
        why = "the GPT header's CRC32 does not match";
        return std::nullopt;
    }
    header.MyLba = LoadLe64(sector + kMyLbaAt);
    header.AlternateLba = LoadLe64(sector + kAlternateLbaAt);
    header.FirstUsableLba = LoadLe64(sector + kFirstUsableAt);
    header.LastUsableLba = LoadLe64(sector + kLastUsableAt);
    header.EntriesLba = LoadLe64(sector + kEntriesLbaAt);
    header.EntryCount = LoadLe32(sector + kEntryCountAt);
    header.EntrySize = LoadLe32(sector + kEntrySizeAt);
    header.EntriesCrc = LoadLe32(sector + kEntriesCrcAt);
    // The entry size must be a power of two of at least 128 (128, 256, 512 ...), so whole entries
    // fit evenly in a sector.
    const bool entrySizeValid = header.EntrySize >= kSmallestEntrySize && header.EntrySize % kSmallestEntrySize == 0 &&
                                (header.EntrySize & (header.EntrySize - 1)) == 0;
    // A primary header must say it lies in sector 1; no entries or an array above 1 MiB is
    // rejected.
    if (header.MyLba != 1 || !entrySizeValid || header.EntryCount == 0 ||
        header.EntryArrayBytes() > kLargestEntryArray) {
        why = "the GPT header's fields are invalid";
        return std::nullopt;
    }
    // The primary array lies between the header and the first usable sector, the backup array between the last
    // usable sector and the backup header, which lies on the disk.
    const std::uint64_t entrySectors = (header.EntryArrayBytes() + sectorSize - 1) / sectorSize;
    // With 16384 array bytes and 512-byte sectors (32 sectors): an array at 2 needs the first
    // usable sector to be at least 34, and with the backup header at N-1 the last usable sector
    // may be at most N-34.
    if (header.EntriesLba < 2 || header.EntriesLba + entrySectors > header.FirstUsableLba ||
        header.FirstUsableLba > header.LastUsableLba || header.LastUsableLba + entrySectors >= header.AlternateLba) {
        why = "the GPT header's layout is invalid";
        return std::nullopt;
    }
    // The backup header must lie inside the target; a smaller target than the image is refused.
    if (header.AlternateLba >= sectorCount) {
        why = "the GPT describes a disk larger than the target";
        return std::nullopt;
    }
    return header;
}

// Writes the header's sector numbers into `sector` (a copy of the primary header's sector) and its CRC32.
void StoreHeader(const GptHeader& header, std::uint8_t* sector) {
    // Only the five sector-number fields change; the header CRC is zeroed before being recomputed
    // over HeaderSize bytes, as ParsePrimaryHeader checks it.
    StoreLe64(sector + kMyLbaAt, header.MyLba);
    StoreLe64(sector + kAlternateLbaAt, header.AlternateLba);
    StoreLe64(sector + kFirstUsableAt, header.FirstUsableLba);
    StoreLe64(sector + kLastUsableAt, header.LastUsableLba);
    StoreLe64(sector + kEntriesLbaAt, header.EntriesLba);
    StoreLe32(sector + kHeaderCrcAt, 0);
    StoreLe32(sector + kHeaderCrcAt, Crc32(sector, header.HeaderSize));
}

// Grows the protective partition of the MBR in `mbr` that covered the old disk (`oldSectorCount` sectors) to
// its end, so that it covers the new one. A hybrid MBR's protective partition, which covers less, stays.
void ExtendProtectiveMbr(std::uint8_t* mbr, std::uint64_t oldSectorCount, std::uint64_t sectorCount) {
    // Without the 0x55 0xAA boot signature the sector is not treated as an MBR and is left alone.
    if (mbr[kMbrSignatureAt] != 0x55 || mbr[kMbrSignatureAt + 1] != 0xAA) {
        return;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t* entry = mbr + kMbrEntriesAt + i * kMbrEntrySize;
        // Each 16-byte entry holds its type at byte 4, first sector at 8 and sector count at 12. A
        // protective entry qualifies when it starts at sector 1 and either is saturated at
        // 0xFFFFFFFF or covers at least the old disk: for an old disk of 1000 sectors, a size of
        // 999 qualifies.
        const std::uint64_t size = LoadLe32(entry + 12);
        if (entry[4] != kProtectiveType || LoadLe32(entry + 8) != 1 ||
            (size != kLargestMbrSectorCount && size < oldSectorCount - 1)) {
            continue;
        }
        // The new count covers sectors 1 to the last, capped at the largest 32-bit count for disks
        // with more sectors.
        StoreLe32(entry + 12, static_cast<std::uint32_t>(std::min(sectorCount - 1, kLargestMbrSectorCount)));
    }
}

bool AnyPartitionCovers(const SectorBuffer& entries, const GptHeader& header, std::uint64_t lba) {
    // An entry whose first 16 bytes are all zero is unused; a used entry covers its first through
    // last sector inclusive.
    static constexpr std::uint8_t kUnused[16] = {};
    for (std::uint32_t i = 0; i < header.EntryCount; ++i) {
        const std::uint8_t* entry = entries.Data() + std::size_t{i} * header.EntrySize;
        if (std::memcmp(entry, kUnused, sizeof kUnused) != 0 && LoadLe64(entry + kEntryFirstLbaAt) <= lba &&
            lba <= LoadLe64(entry + kEntryLastLbaAt)) {
            return true;
        }
    }
    return false;
}

GptRelocation Failure(const std::string& what, int error) {
    // An error code of 0 becomes EIO so the message always carries a reason.
    return {GptRelocationResult::Failed, what + " failed: " + std::strerror(error != 0 ? error : EIO), {}};
}

}  // namespace

GptRelocation MoveGptBackupToEnd(BlockDevice& device, std::uint32_t sectorSize, std::uint64_t diskBytes) {
    // Fewer than three sectors cannot hold an MBR, a header and a backup header; sector sizes
    // below 512 are refused too.
    if (sectorSize < 512 || diskBytes / sectorSize < 3) {
        return {GptRelocationResult::NoGpt, "the disk is too small for a GUID partition table", {}};
    }
    // A trailing partial sector is not counted.
    const std::uint64_t sectorCount = diskBytes / sectorSize;
    SectorBuffer head(2 * std::size_t{sectorSize});  // the protective MBR and the primary header
    if (!head.Allocated()) {
        return Failure("allocating the table's sectors", ENOMEM);
    }
    if (!device.ReadAt(head.Data(), head.Size(), 0)) {
        return Failure("reading the partition table", device.Error());
    }
    std::string why;
    const std::optional<GptHeader> primary = ParsePrimaryHeader(head.Data() + sectorSize, sectorSize, sectorCount, why);
    if (!primary) {
        return {GptRelocationResult::NoGpt, why, {}};
    }
    // The array occupies whole sectors, rounded up; the CRC below covers only its exact bytes.
    const std::uint64_t entrySectors = (primary->EntryArrayBytes() + sectorSize - 1) / sectorSize;
    SectorBuffer entries(entrySectors * sectorSize);
    if (!entries.Allocated()) {
        return Failure("allocating the partition array", ENOMEM);
    }
    if (!device.ReadAt(entries.Data(), entries.Size(), primary->EntriesLba * sectorSize)) {
        return Failure("reading the partition array", device.Error());
    }
    if (Crc32(entries.Data(), primary->EntryArrayBytes()) != primary->EntriesCrc) {
        return {GptRelocationResult::NoGpt, "the GPT partition array's CRC32 does not match", {}};
    }
    // Nothing is written in this case and Rewritten stays empty.
    if (primary->AlternateLba == sectorCount - 1) {
        return {GptRelocationResult::AlreadyAtEnd, "the backup GPT header is on the last sector", {}};
    }

    // The old backup position is kept before the copies change, for the MBR test and the erase
    // below.
    const std::uint64_t oldBackupLba = primary->AlternateLba;
    GptRelocation relocation{GptRelocationResult::Moved, {}, {}};
    // The original sectors 0 and 1 are recorded before StoreHeader and ExtendProtectiveMbr modify
    // head.
    relocation.Rewritten.push_back({0, {head.Data(), head.Data() + head.Size()}});
    GptHeader moved = *primary;
    moved.AlternateLba = sectorCount - 1;
    // The backup array sits right before the last sector. With 2,000,000 sectors and a 32-sector
    // array: backup header 1,999,999, last usable 1,999,966, backup array 1,999,967 through
    // 1,999,998.
    moved.LastUsableLba = sectorCount - 2 - entrySectors;
    // The backup mirrors the moved primary with its own and the alternate position swapped; the
    // array CRC and other fields carry over because the array bytes are the same.
    GptHeader backup = moved;
    backup.MyLba = moved.AlternateLba;
    backup.AlternateLba = moved.MyLba;
    backup.EntriesLba = moved.LastUsableLba + 1;
    SectorBuffer backupSector(sectorSize);
    // The backup starts as a copy of the primary's whole sector, so every field StoreHeader does
    // not write matches the primary.
    std::memcpy(backupSector.Data(), head.Data() + sectorSize, sectorSize);
    StoreHeader(backup, backupSector.Data());
    StoreHeader(moved, head.Data() + sectorSize);
    // The old disk's sector count is inferred as one past its backup header.
    ExtendProtectiveMbr(head.Data(), oldBackupLba + 1, sectorCount);

    // What the new backup copy replaces, for a read-back of the restore.
    SectorBuffer replaced(entries.Size() + sectorSize);
    // Covers the new backup array and the backup header right after it, since entries.Size() is
    // whole sectors ending at backup.MyLba.
    if (!replaced.Allocated()) {
        return Failure("allocating the table's sectors", ENOMEM);
    }
    if (!device.ReadAt(replaced.Data(), replaced.Size(), backup.EntriesLba * sectorSize)) {
        return Failure("reading the end of the disk", device.Error());
    }
    relocation.Rewritten.push_back(
        {backup.EntriesLba * sectorSize, {replaced.Data(), replaced.Data() + replaced.Size()}});

    // The new backup copy is durable before the primary header names it.
    if (!device.WriteAt(entries.Data(), entries.Size(), backup.EntriesLba * sectorSize) ||
        !device.WriteAt(backupSector.Data(), sectorSize, backup.MyLba * sectorSize) || !device.Flush()) {
        // If the end of the disk cannot be written, the primary header is not rewritten and still
        // names the old backup.
        return Failure("writing the backup GPT at the end of the disk", device.Error());
    }
    // Rewrites the protective MBR and the moved primary header together as sectors 0 and 1.
    if (!device.WriteAt(head.Data(), head.Size(), 0)) {
        return Failure("writing the primary GPT header", device.Error());
    }
    // The old backup header would be found by tools that search for one; a partition's data is never touched.
    if (!AnyPartitionCovers(entries, *primary, oldBackupLba)) {
        // The old header's sector is read and recorded before it is zeroed.
        SectorBuffer sector(sectorSize);
        if (!device.ReadAt(sector.Data(), sectorSize, oldBackupLba * sectorSize)) {
            return Failure("reading the old backup GPT header", device.Error());
        }
        relocation.Rewritten.push_back({oldBackupLba * sectorSize, {sector.Data(), sector.Data() + sectorSize}});
        // A freshly built SectorBuffer is all zeros.
        const SectorBuffer zeros(sectorSize);
        if (!device.WriteAt(zeros.Data(), sectorSize, oldBackupLba * sectorSize)) {
            return Failure("erasing the old backup GPT header", device.Error());
        }
    }
    // Makes the primary header, the MBR and the erase durable.
    if (!device.Flush()) {
        return Failure("making the partition table durable", device.Error());
    }
    relocation.Text = "last usable sector " + std::to_string(moved.LastUsableLba) + ", backup GPT header on sector " +
                      std::to_string(backup.MyLba) + " (was " + std::to_string(oldBackupLba) + ")";
    return relocation;
}

bool ExtendPartitionTableToDiskEnd(BlockDevice& device, std::uint64_t diskBytes, std::string& failure,
                                   std::vector<RewrittenRange>& rewritten) {
    LOG_SCOPE("ExtendPartitionTableToDiskEnd");
    // Uses the device's logical sector size rather than a fixed 512.
    GptRelocation moved = MoveGptBackupToEnd(device, device.LogicalSectorSize(), diskBytes);
    // Ranges are handed back whatever the result, so after a failure the caller still learns which
    // ranges were already overwritten.
    rewritten = std::move(moved.Rewritten);
    // A disk without a valid GPT, or one already ending at the disk end, is reported as success
    // with nothing written.
    switch (moved.Result) {
        case GptRelocationResult::Moved:
            LogInfo("The partition table was extended to the end of the target disk: ", moved.Text);
            return true;
        case GptRelocationResult::AlreadyAtEnd:
            LogInfo("The partition table already ends at the end of the target disk: ", moved.Text);
            return true;
        case GptRelocationResult::NoGpt:
            LogInfo("The partition table was left as it is: ", moved.Text);
            return true;
        case GptRelocationResult::Failed:
            break;
    }
    LogError("Extending the partition table to the end of the target disk failed: ", moved.Text);
    // Set only when an allocation, read, write or flush failed, with the relocation's reason
    // appended.
    failure =
        "The disk's data was written, but its partition table could not be extended to the end of the target "
        "disk: " +
        moved.Text + ".";
    return false;
}
