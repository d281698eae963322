// CVHDFile: writing into the newest file (allocating blocks in a dynamic image) and its metadata on closing.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/FileIo.h"

namespace {

// Sector bits run from the high bit of each byte. For example, sector 10 is byte 10/8 = 1, mask
// 0x80 >> (10%8 = 2) = 0x20.
void SetBit(std::uint8_t* bitmap, std::uint32_t sector) {
    bitmap[sector / 8] = static_cast<std::uint8_t>(bitmap[sector / 8] | (0x80u >> (sector % 8)));
}

}  // namespace

// The range [offset, min(size, offset + length)) is split at block boundaries, so a length past
// the disk end is clipped rather than raised. bytesWritten counts only pieces whose WriteBlock
// returned true. For example, with 524,288-byte blocks, offset 524,000 and length 2,000 give block
// 0 at 524,000 for 288 bytes, then block 1 at 0 for 1,712 bytes.
bool CVHDFile::Write(const void* buffer, std::uint64_t offset, std::size_t length, std::size_t& bytesWritten) {
    LOG_SCOPE("CVHDFile::Write");
    bytesWritten = 0;
    if (chain_.empty()) {
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectStateError, 0, "Exception occured IncorrectStateError. ");
    }
    const std::uint64_t size = Footer().CurrentSize;
    if (offset >= size) {
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                       "CVHDFile:Write InvalidArgumentError: %ld > %ld", static_cast<long>(offset),
                                       static_cast<long>(size));
        RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                             "Error : InvalidArgumentsError exception. _LINE_ %d", __LINE__);
    }
    const std::uint64_t end = std::min<std::uint64_t>(size, offset + length);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    bool allWritten = true;
    for (std::uint64_t at = offset; at < end;) {
        const auto block = static_cast<std::uint32_t>(at / kVhdBlockSize);
        const std::size_t inBlock = at % kVhdBlockSize;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize - inBlock, end - at));
        bool written = false;
        if (count == kVhdBlockSize) {
            // A whole block replaces every sector, so all bitmap bits are set and nothing has to
            // be read first.
            std::memset(mergedBitmap_.data(), 0xFF, kVhdBitmapSize);
            written = WriteBlock(block, in, mergedBitmap_.data());
        } else {
            // The block's current bytes are read first so that the sectors outside the written
            // range keep their content when the whole block is written back. The bitmap ReadBlock
            // fills in is then extended with the touched sectors.
            ReadBlock(block, blockBuffer_.data(), mergedBitmap_.data(), 0);
            // Every sector the bytes touch, the partly written first and last ones included.
            const auto lastSector = static_cast<std::uint32_t>((inBlock + count - 1) / kVhdSectorSize);
            // For example, inBlock 700 and count 400 mark sectors 700/512 = 1 through 1099/512 =
            // 2.
            for (auto s = static_cast<std::uint32_t>(inBlock / kVhdSectorSize); s <= lastSector; ++s) {
                SetBit(mergedBitmap_.data(), s);
            }
            std::memcpy(blockBuffer_.data() + inBlock, in, count);
            written = WriteBlock(block, blockBuffer_.data(), mergedBitmap_.data());
        }
        allWritten = allWritten && written;
        if (written) {
            bytesWritten += count;
        }
        in += count;
        at += count;
    }
    return allWritten;
}

// Writes one whole block into chain_.front(). A fixed file is written in place. A dynamic file
// gets the block's bitmap, then its data, at the block's table entry, and a block without an entry
// is first allocated at dataEnd_. Every failure raises; a return always carries true.
bool CVHDFile::WriteBlock(std::uint32_t block, const std::uint8_t* data, const std::uint8_t* bitmap) {
    LOG_SCOPE("CVHDFile::WriteBlock");
    if (chain_.empty()) {
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectStateError, 0, "Exception occured IncorrectStateError. ");
    }
    ChainFile& file = chain_.front();
    if (cipherType_ != VhdCipherNone || (!file.Footer.IsFixed() && file.Footer.IsCompressed())) {
        // Blocks are written plain; into a compressed or encrypted image that would make them unreadable.
        LogError("<CVHDFile> WriteBlock :: ", file.Path, " is compressed or encrypted; block ", block, " not written");
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectStateError, 0,
                             "Error : Exception occured IncorrectStateError. A compressed or encrypted image cannot be "
                             "written. _LINE_ %d",
                             __LINE__);
    }
    if (file.Footer.IsFixed()) {
        // In a fixed file, block N lies at byte N × 524,288; for example, block 3 starts at
        // 1,572,864.
        const std::uint64_t at = std::uint64_t{block} * kVhdBlockSize;
        if (at >= file.Footer.CurrentSize) {
            RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                                 "Error : Exception occured InvalidArgumentsError. _LINE_ %d", __LINE__);
        }
        // Never past the virtual disk: a fixed image keeps its footer there.
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize, file.Footer.CurrentSize - at));
        // The last block of a disk whose size is not a multiple of the block size is written only
        // up to CurrentSize.
        if (!WriteAt(file.Handle, data, count, at)) {
            const int error = errno;
            LogError("<CVHDFile> WriteBlock :: writing block ", block, " of ", file.Path, " failed (errno ", error,
                     ")");
            RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, static_cast<std::uint32_t>(error),
                                 "Error : Exception occured WriteFileError. _LINE_ %d", __LINE__);
        }
        return true;
    }
    if (block >= file.Header.MaxTableEntries) {
        RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                             "Error : Exception occured InvalidArgumentsError. _LINE_ %d", __LINE__);
    }
    if (file.BlockRatio != 1) {
        // Blocks are only ever allocated at 512 KiB; a file of larger blocks is read, never written.
        LogError("<CVHDFile> WriteBlock :: ", file.Path, " stores blocks of ", file.Header.BlockSize, " bytes");
        RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, 0,
                             "Error : Exception occured WriteFileError. %s stores blocks of %u bytes and is not "
                             "written here. _LINE_ %d",
                             file.Path.c_str(), file.Header.BlockSize, __LINE__);
    }
    const std::uint64_t previousDataEnd = dataEnd_;
    const bool allocating = !file.Table.IsUsed(block);
    if (allocating) {
        // The new entry is dataEnd_ rounded up to whole sectors. For example, dataEnd_ 1,536,100
        // gives entry (1,536,100 + 511)/512 = 3,001, which is byte 1,536,512. dataEnd_ then moves
        // past the bitmap and the 524,288 data bytes.
        const std::uint64_t entry = (dataEnd_ + kVhdSectorSize - 1) / kVhdSectorSize;
        file.Table.SetEntry(block, static_cast<std::uint32_t>(entry));
        dataEnd_ = entry * kVhdSectorSize + kVhdBitmapSize + kVhdBlockSize;
        // The table changed in memory, so it must still be written out by WriteMetadata.
        metadataDirty_ = true;
    }
    const std::uint64_t at = std::uint64_t{file.Table.Entry(block)} * kVhdSectorSize;
    const bool bitmapWritten = WriteAt(file.Handle, bitmap, kVhdBitmapSize, at);
    // The data is written only after the bitmap write succeeded, so a failed bitmap write leaves
    // the data untouched.
    const bool dataWritten = bitmapWritten && WriteAt(file.Handle, data, kVhdBlockSize, at + kVhdBitmapSize);
    if (!dataWritten) {
        const int error = errno;
        if (allocating) {
            // The table must never point at a block that was not stored.
            file.Table.SetEntry(block, kVhdUnusedEntry);
            // dataEnd_ goes back as well, so the next allocation reuses the same space and the
            // footer position is unchanged.
            dataEnd_ = previousDataEnd;
        }
        LogError("<CVHDFile> WriteBlock :: writing the ", bitmapWritten ? "data" : "bitmap", " of block ", block,
                 " of ", file.Path, " failed (errno ", error, ")");
        // Both paths raise WriteFileError with the saved errno; they differ only in the message.
        if (!bitmapWritten) {
            RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, static_cast<std::uint32_t>(error),
                                 "Exception occured WriteFileError");
        }
        RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, static_cast<std::uint32_t>(error),
                             "Error : Exception occured WriteFileError. _LINE_ %d", __LINE__);
    }
    return true;
}

// Needs a non-empty chain. Writes the encoded table at Header.TableOffset and the footer at
// dataEnd_, then cuts the file to end right after the footer. The steps run in that order and stop
// at the first failure, after which the file is closed without metadata and WriteFileError is
// raised.
void CVHDFile::WriteMetadata() {
    LOG_SCOPE("CVHDFile::Close");
    ChainFile& file = chain_.front();
    const std::vector<std::uint8_t> table = file.Table.Encode();
    std::uint8_t footer[kVhdFooterSize];
    file.Footer.Encode(footer);
    const bool written = WriteAt(file.Handle, table.data(), table.size(), file.Header.TableOffset) &&
                         WriteAt(file.Handle, footer, sizeof footer, dataEnd_) &&
                         ::ftruncate(file.Handle, static_cast<off_t>(dataEnd_ + kVhdFooterSize)) == 0;
    if (!written) {
        const int error = errno;
        LogError("<CVHDFile> Close :: writing the table and footer of ", file.Path, " failed (errno ", error, ")");
        CloseWithoutMetadata();
        RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, static_cast<std::uint32_t>(error),
                             "Error : Exception occured WriteFileError. _LINE_ %d", __LINE__);
    }
}
