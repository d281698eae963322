#include "vhdlib/ImagePartitionTable.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/Descriptor.h"
#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/PartitionTableProbe.h"

namespace {

constexpr std::uint64_t kTableArea = 1048576;  // covers an MBR, or a GPT header with its entries, at each end
constexpr std::uint64_t kSector = kVhdSectorSize;
constexpr std::size_t kMbrEntries = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr int kMaxExtendedRecords = 256;

bool IsExtendedType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// A file in memory, as large as the virtual disk and sparse: only the copied sectors take memory.
class MemoryFile {
public:
    explicit MemoryFile(std::uint64_t size) : fd_(::memfd_create("resurgo-image-table", MFD_CLOEXEC)) {
        if (fd_.Get() < 0 || ::ftruncate(fd_.Get(), static_cast<off_t>(size)) != 0) {
            const int error = errno;
            RAISE_CODE_EXCEPTION(CCodeException::CreateFileError, static_cast<std::uint32_t>(error),
                                 "Error : Exception occured CreateFileError. _LINE_ %d", __LINE__);
        }
    }
    int Fd() const { return fd_.Get(); }

private:
    Descriptor fd_;
};

// Copies `length` bytes of the virtual disk at `offset` into the same place of `copy`; returns them.
std::vector<std::uint8_t> CopyRange(CVHDFile& image, const MemoryFile& copy, std::uint64_t offset,
                                    std::uint64_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::size_t got = 0;
    image.Read(bytes.data(), offset, bytes.size(), got);
    bytes.resize(got);
    if (::pwrite(copy.Fd(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(bytes.size())) {
        const int error = errno;
        RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, static_cast<std::uint32_t>(error),
                             "Error : Exception occured WriteFileError. _LINE_ %d", __LINE__);
    }
    return bytes;
}

bool HasBootSignature(const std::vector<std::uint8_t>& sector) {
    return sector.size() >= kSector && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Copies the extended boot records of every extended partition the MBR lists: each record names the next one
// in its second entry, relative to the extended partition's start. The walk stops at the disk's end, at a
// record seen before and after kMaxExtendedRecords records.
void CopyExtendedBootRecords(CVHDFile& image, const MemoryFile& copy, const std::vector<std::uint8_t>& mbr,
                             std::uint64_t diskSize) {
    if (!HasBootSignature(mbr)) {
        return;
    }
    for (std::size_t slot = 0; slot < 4; ++slot) {
        const std::uint8_t* entry = &mbr[kMbrEntries + slot * kMbrEntrySize];
        if (!IsExtendedType(entry[4])) {
            continue;
        }
        const std::uint64_t extendedStart = LoadLe32(entry + 8);
        std::set<std::uint64_t> seen;
        std::uint64_t record = extendedStart;
        while (record * kSector + kSector <= diskSize && seen.insert(record).second &&
               seen.size() <= kMaxExtendedRecords) {
            const std::vector<std::uint8_t> ebr = CopyRange(image, copy, record * kSector, kSector);
            if (!HasBootSignature(ebr)) {
                break;
            }
            const std::uint8_t* next = &ebr[kMbrEntries + kMbrEntrySize];
            if (!IsExtendedType(next[4]) || LoadLe32(next + 8) == 0) {
                break;
            }
            record = extendedStart + LoadLe32(next + 8);
        }
    }
}

}  // namespace

ImagePartitionTable ReadImagePartitionTable(CVHDFile& image) {
    const std::uint64_t size = image.Footer().CurrentSize;
    ImagePartitionTable table;
    if (size < kSector) {
        return table;
    }
    const MemoryFile copy(size);
    const std::uint64_t area = std::min(kTableArea, size);
    const std::vector<std::uint8_t> start = CopyRange(image, copy, 0, area);
    CopyRange(image, copy, size - area, area);
    CopyExtendedBootRecords(image, copy, start, size);
    table.Style = ProbePartitionTable(copy.Fd(), table.Partitions);
    return table;
}
