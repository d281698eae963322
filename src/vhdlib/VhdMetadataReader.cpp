/*
 * Reads an image file's metadata into a ChainFile and checks it: the footer from the last 512
 * bytes and, for dynamic and differencing images, the dynamic-disk header at the footer's Data
 * Offset and the block allocation table. Each structure is checked (checksum, cookie, disk type,
 * block size, offsets against the file size) before the next read depends on it. Any failure
 * raises a CCodeException, ReadFileError for reads and IncorrectImageError for content. A fixed
 * image gets FileSize and Footer; the others also get Header, BlockRatio, BitmapBytes and Table.
 */
#include "vhdlib/VhdMetadataReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/VhdChecksum.h"

namespace {

// The system's text for a structure that is not what it claims, with what was found for the operator.
[[noreturn]] void RaiseBadLayout(int line, const char* what) {
    RaiseCodeException(CCodeException::IncorrectImageError, 0, __FILE__, line,
                       "Error : Exception occured IncorrectImageError. %s. _LINE_ %d", what, line);
}

// Reads `length` bytes at `offset` or raises ReadFileError; the operating system's error is recorded for the
// footer and header reads, not for the table read.
void ReadOrRaise(const ChainFile& file, void* into, std::size_t length, std::uint64_t offset, const char* what,
                 bool recordError, int line) {
    LOG_SCOPE("CVHDFile::ReadImageData");
    // Anything other than exactly `length` bytes counts as failure, so a short read also raises;
    // errno is saved before logging can change it.
    if (ReadAt(file.Handle, into, length, offset) != static_cast<ssize_t>(length)) {
        const int error = errno;
        LogError("Reading the ", what, " failed: ", file.Path);
        RaiseCodeException(CCodeException::ReadFileError, recordError ? static_cast<std::uint32_t>(error) : 0, __FILE__,
                           line, "Error : Exception occured ReadFileError. _LINE_ %d", line);
    }
}

}  // namespace

void ReadImageData(ChainFile& file) {
    LOG_SCOPE("CVHDFile::ReadImageData");
    struct stat st {};
    // A file shorter than 512 bytes cannot hold a footer and is refused together with a failed
    // fstat.
    if (::fstat(file.Handle, &st) != 0 || st.st_size < static_cast<off_t>(kVhdFooterSize)) {
        const int error = st.st_size < static_cast<off_t>(kVhdFooterSize) ? EINVAL : errno;
        LogError("Reading the footer failed (file shorter than 512 bytes or not accessible): ", file.Path);
        RAISE_CODE_EXCEPTION(CCodeException::ReadFileError, error, "Error : Exception occured ReadFileError. _LINE_ %d",
                             __LINE__);
    }
    file.FileSize = static_cast<std::uint64_t>(st.st_size);

    std::uint8_t footerBytes[kVhdFooterSize];
    ReadOrRaise(file, footerBytes, kVhdFooterSize, file.FileSize - kVhdFooterSize, "footer", true, __LINE__);
    // The checksum is verified on the raw bytes before decoding, so a damaged footer is reported
    // as a checksum mismatch and not as a bad cookie or type.
    if (!VhdChecksumMatches(footerBytes, kVhdFooterSize, VhdFooter::kChecksumOffset)) {
        LogError("Footer checksum mismatch: ", file.Path);
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                             "Error : Exception occured IncorrectImageError. Checksum is different. _LINE_ %d",
                             __LINE__);
    }
    file.Footer = VhdFooter::Decode(footerBytes);
    if (!file.Footer.HasCookie()) {
        LogError("Footer cookie is not conectix: ", file.Path);
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                             "Error : Exception occured IncorrectImageError. _LINE_ %d", __LINE__);
    }
    if (file.Footer.DiskType < FIXED_HARD_DISK || file.Footer.DiskType > DIFFERENCING_HARD_DISK) {
        LogError("Unknown disk type ", file.Footer.DiskType, ": ", file.Path);
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                             "Error : Exception occured IncorrectImageError. _LINE_ %d", __LINE__);
    }
    // A fixed image has no header or table, so only FileSize and Footer are set.
    if (file.Footer.IsFixed()) {
        return;
    }

    // Two comparisons keep a Data Offset near 2^64 from wrapping; in a 4096-byte file a header at
    // 3584 leaves only 512 bytes and is refused.
    if (file.Footer.DataOffset > file.FileSize || file.FileSize - file.Footer.DataOffset < kVhdHeaderSize) {
        LogError("Data Offset ", file.Footer.DataOffset, " lies beyond the end of ", file.Path);
        RaiseBadLayout(__LINE__, "Data Offset lies beyond the end of the file");
    }
    std::uint8_t headerBytes[kVhdHeaderSize];
    ReadOrRaise(file, headerBytes, kVhdHeaderSize, file.Footer.DataOffset, "dynamic-disk header", true, __LINE__);
    if (!VhdChecksumMatches(headerBytes, kVhdHeaderSize, VhdDynamicHeader::kChecksumOffset)) {
        LogError("Dynamic-disk header checksum mismatch: ", file.Path);
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                             "Error : Exception occured IncorrectImageError. Checksum might be modified. _LINE_ %d",
                             __LINE__);
    }
    file.Header = VhdDynamicHeader::Decode(headerBytes);
    if (!file.Header.HasCookie()) {
        LogError("Dynamic-disk header cookie is not cxsparse: ", file.Path);
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                             "Error : Exception occured IncorrectImageError. _LINE_ %d", __LINE__);
    }
    const std::uint32_t blockSize = file.Header.BlockSize;
    // The backup server's blocks are 512 KiB; other tools store larger powers of two, never compressed or
    // encrypted (the footer's compression and cipher bytes are reserved, zero, in their images).
    const bool wholeBlocks =
        blockSize >= kVhdBlockSize && blockSize <= kVhdLargestStoredBlockSize && (blockSize & (blockSize - 1)) == 0;
    if (!wholeBlocks) {
        LogError("Block size ", blockSize, " is not supported: ", file.Path);
        const std::string text = "Block size " + std::to_string(blockSize) + " is not supported (a power of two from " +
                                 std::to_string(kVhdBlockSize) + " to " + std::to_string(kVhdLargestStoredBlockSize) +
                                 " bytes)";
        RaiseBadLayout(__LINE__, text.c_str());
    }
    if (blockSize != kVhdBlockSize && (file.Footer.IsCompressed() || file.Footer.CipherType != VhdCipherNone)) {
        LogError("Block size ", blockSize, " with compression or encryption is not supported: ", file.Path);
        const std::string text =
            "Block size " + std::to_string(blockSize) + " is not supported for a compressed or encrypted image";
        RaiseBadLayout(__LINE__, text.c_str());
    }
    // BlockRatio counts 512 KiB blocks per stored block, 4 for 2 MiB; the bitmap below is 512
    // bytes for 2 MiB (4096 sectors) and 65,536 for 256 MiB.
    file.BlockRatio = blockSize / kVhdBlockSize;
    // One bit per sector, rounded up to whole sectors.
    file.BitmapBytes = std::max(kVhdBitmapSize, blockSize / kVhdSectorSize / 8);

    // Rounded up with the image's own block size: a Current Size of 5 MiB with 2 MiB blocks needs
    // 3 table entries.
    const std::uint64_t blocksNeeded = (file.Footer.CurrentSize + blockSize - 1) / blockSize;
    if (file.Header.MaxTableEntries < blocksNeeded) {
        LogError("Max Table Entries ", file.Header.MaxTableEntries, " does not cover Current Size ",
                 file.Footer.CurrentSize, ": ", file.Path);
        RaiseBadLayout(__LINE__, "Max Table Entries does not cover Current Size");
    }
    // The table size comes from the stored entry count, not from blocksNeeded, and the same
    // two-step comparison as for the header keeps the check from wrapping.
    const std::uint64_t tableBytes = BlockAllocationTable::ByteSize(file.Header.MaxTableEntries);
    if (file.Header.TableOffset > file.FileSize || file.FileSize - file.Header.TableOffset < tableBytes) {
        LogError("Block allocation table (offset ", file.Header.TableOffset, ", ", tableBytes,
                 " bytes) lies beyond the end of ", file.Path);
        RaiseBadLayout(__LINE__, "Block allocation table lies beyond the end of the file");
    }
    std::vector<std::uint8_t> tableBytesRead(tableBytes);
    // Passing false records error 0 instead of the system's error when this read fails.
    ReadOrRaise(file, tableBytesRead.data(), tableBytes, file.Header.TableOffset, "block allocation table", false,
                __LINE__);
    file.Table = BlockAllocationTable::Decode(tableBytesRead.data(), file.Header.MaxTableEntries);
}
