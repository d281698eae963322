// CVHDFile: finding one block of one chain file and decoding it (decryption, zlib or LZ4 decompression).
#include <zlib.h>

#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "logging/LoggingFacade.h"
#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/FileIo.h"

namespace {

std::uint64_t RoundUpToSector(std::uint64_t n) {
    return (n + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
}

}  // namespace

void CVHDFile::ReadBlock(std::uint32_t block, std::uint8_t* data, std::uint8_t* bitmap, std::size_t chainIndex) {
    DecodeBlock(block, LocateBlock(block, bitmap, chainIndex), chainIndex, data);
}

CVHDFile::StoredBlock CVHDFile::LocateBlock(std::uint32_t block, std::uint8_t* bitmap, std::size_t chainIndex) {
    if (chainIndex >= chain_.size()) {
        RAISE_CODE_EXCEPTION(
            CCodeException::IncorrectStateError, 0,
            "Error : Exception occured IncorrectStateError. Incremental file might be corrupted or missing. _LINE_ %d",
            __LINE__);
    }
    const ChainFile& file = chain_[chainIndex];
    const std::uint64_t end = StoredDataEnd(chainIndex);
    if (file.Footer.IsFixed()) {
        std::memset(bitmap, 0xFF, kVhdBitmapSize);
        const std::uint64_t at = std::uint64_t{block} * kVhdBlockSize;
        const bool damaged = at + BlockBytesInDisk(block) > end;
        if (damaged) {
            ReportDamage(block, chainIndex, BlockDamage::PastEndOfFile);
        }
        return {true, at, damaged};
    }
    if (block >= file.BlockCount()) {
        RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                             "Error : Exception occured InvalidArgumentsError. _LINE_ %d", __LINE__);
    }
    const std::uint32_t entry = file.Table.Entry(block / file.BlockRatio);
    if (entry == kVhdUnusedEntry) {
        std::memset(bitmap, 0, kVhdBitmapSize);
        return {false, 0};
    }
    // A larger stored block holds this 512 KiB block as part `part`: its bits are a slice of the stored bitmap
    // and its data a slice of the stored data.
    const std::uint32_t part = block % file.BlockRatio;
    const std::size_t bitmapBytes = file.BlockRatio == 1 ? kVhdBitmapSize : kVhdSectorsPerBlock / 8;
    const std::uint64_t stored = std::uint64_t{entry} * kVhdSectorSize;
    const std::uint64_t data = stored + file.BitmapBytes + std::uint64_t{part} * kVhdBlockSize;
    // The bitmap, and a block stored as it is, must lie before the end of the file's data; a compressed
    // record is checked once its length word is read.
    if (data > end || (!file.Footer.IsCompressed() && end - data < BlockBytesInDisk(block))) {
        ReportDamage(block, chainIndex, BlockDamage::PastEndOfFile);
        // The table entry is wrong or the file lost the block: its bitmap cannot be trusted either, so all of
        // the block reads as zeros.
        std::memset(bitmap, 0xFF, kVhdBitmapSize);
        return {true, data, true};
    }
    const ssize_t got = ReadAt(file.Handle, bitmap, bitmapBytes, stored + std::uint64_t{part} * bitmapBytes);
    if (got < 0) {
        RaiseReadError(block, file);
    }
    std::memset(bitmap + got, 0, kVhdBitmapSize - static_cast<std::size_t>(got));
    return {true, data};
}

void CVHDFile::RaiseReadError(std::uint32_t block, const ChainFile& file) {
    LOG_SCOPE("CVHDFile::ReadBlock");
    const int error = errno;
    LogError("<CVHDFile> ReadBlock :: reading block ", block, " of ", file.Path, " failed (errno ", error, ")");
    RAISE_CODE_EXCEPTION(CCodeException::ReadFileError, static_cast<std::uint32_t>(error),
                         "Error : Exception occured ReadFileError. _LINE_ %d", __LINE__);
}

void CVHDFile::ReportDamage(std::uint32_t block, std::size_t chainIndex, BlockDamage damage) {
    LOG_SCOPE("CVHDFile::ReadBlock");
    const ChainFile& file = chain_[chainIndex];
    const std::string text =
        "Block " + std::to_string(block) + " of " + file.Path +
        (damage == BlockDamage::PastEndOfFile ? " lies past the end of the file." : " does not decompress.");
    if (!salvage_) {
        LogError("<CVHDFile> ReadBlock :: ", text);
        RAISE_CODE_EXCEPTION(CCodeException::ReadFileError, 0, "%s", text.c_str());
    }
    if (damagedKeys_.emplace(chainIndex, block).second) {
        LogWarn("<CVHDFile> ReadBlock :: ", text, " Salvage reads it as zeros.");
        damaged_.push_back({file.Path, block, text});
    }
}

std::uint64_t CVHDFile::StoredDataEnd(std::size_t chainIndex) const {
    if (raw_) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const std::uint64_t beforeFooter = chain_[chainIndex].FileSize - kVhdFooterSize;
    return chainIndex == 0 ? std::max(beforeFooter, dataEnd_) : beforeFooter;
}

std::size_t CVHDFile::BlockBytesInDisk(std::uint32_t block) const {
    const std::uint64_t start = std::uint64_t{block} * kVhdBlockSize;
    const std::uint64_t size = Footer().CurrentSize;
    return start < size ? static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize, size - start))
                        : kVhdBlockSize;
}

// Each stored block is read only as far as its decoding needs: a plain block's 512 KiB, a compressed record up
// to the end of its payload (and of the sector that ends its encrypted region). LocateBlock has made sure that a
// plain block's bytes inside the disk lie in the file; what lies beyond the end of the file reads as zeros.
void CVHDFile::DecodeBlock(std::uint32_t block, const StoredBlock& where, std::size_t chainIndex, std::uint8_t* out) {
    if (!where.Stored || where.Damaged) {
        std::memset(out, 0, kVhdBlockSize);
        return;
    }
    const ChainFile& file = chain_[chainIndex];
    if (!file.Footer.IsCompressed()) {
        const ssize_t got = ReadAt(file.Handle, out, kVhdBlockSize, where.DataOffset);
        if (got < 0) {
            RaiseReadError(block, file);
        }
        std::memset(out + got, 0, kVhdBlockSize - static_cast<std::size_t>(got));
        if (cipherType_ != VhdCipherNone) {
            cipher_.Decrypt(out, kVhdBlockSize);
        }
        return;
    }
    DecodeCompressedBlock(block, chainIndex, where.DataOffset, out);
}

void CVHDFile::DecodeCompressedBlock(std::uint32_t block, std::size_t chainIndex, std::uint64_t at, std::uint8_t* out) {
    LOG_SCOPE("CVHDFile::ReadBlock");
    const ChainFile& file = chain_[chainIndex];
    const auto readAsZeros = [&](BlockDamage damage) {
        ReportDamage(block, chainIndex, damage);
        std::memset(out, 0, kVhdBlockSize);
    };
    // The first read takes the length word and, for most records, the whole payload.
    constexpr std::size_t kFirstRead = 16384;
    const std::size_t transfer = BlockBufferSize();
    // LocateBlock has found the record's start inside the file's data.
    const std::uint64_t stored = StoredDataEnd(chainIndex) - at;
    std::uint8_t* record = decodeBuffer_.data();
    const ssize_t first = ReadAt(file.Handle, record, kFirstRead, at);
    if (first < 0) {
        RaiseReadError(block, file);
    }
    std::size_t got = static_cast<std::size_t>(first);
    if (stored < 4 || got < 4) {
        readAsZeros(BlockDamage::PastEndOfFile);
        return;
    }
    const std::uint32_t length = LoadLe32(record);
    const std::uint64_t needed = 4 + std::uint64_t{length == 0 ? kVhdBlockSize : length};
    if (needed > stored) {
        readAsZeros(BlockDamage::PastEndOfFile);
        return;
    }
    if (needed > transfer) {
        // Longer than any compressed block can be: the length word itself is damaged.
        readAsZeros(BlockDamage::DoesNotDecompress);
        return;
    }
    // A record that holds its block uncompressed (length 0) is read and decrypted straight into `out`.
    std::uint8_t* const payload = length == 0 ? out : record + 4;
    const std::size_t wanted =
        length == 0 ? needed : static_cast<std::size_t>(std::min<std::uint64_t>(RoundUpToSector(needed), transfer));
    if (length == 0) {
        std::memcpy(out, record + 4, got - 4);
    }
    if (got == kFirstRead && wanted > got) {
        const ssize_t more = ReadAt(file.Handle, payload + (got - 4), wanted - got, at + got);
        if (more < 0) {
            RaiseReadError(block, file);
        }
        got += static_cast<std::size_t>(more);
    }
    if (got < needed) {
        // The file has become shorter since it was opened.
        readAsZeros(BlockDamage::PastEndOfFile);
        return;
    }
    if (length == 0) {
        if (cipherType_ != VhdCipherNone) {
            cipher_.Decrypt(out, kVhdBlockSize);
        }
        return;
    }
    // The encrypted region ends with the sector that ends the payload; past the end of the file it holds zeros.
    std::memset(record + got, 0, wanted - std::min(got, wanted));
    if (cipherType_ != VhdCipherNone) {
        cipher_.Decrypt(payload, wanted - 4);
    }
    std::size_t produced = 0;
    bool decompressed = false;
    if (compressionKind_ == kVhdCompressionKindLz4) {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(out),
                                          static_cast<int>(length), static_cast<int>(kVhdBlockSize));
        decompressed = n >= 1;
        produced = decompressed ? static_cast<std::size_t>(n) : 0;
    } else {
        uLongf size = kVhdBlockSize;
        decompressed = ::uncompress(out, &size, payload, length) == Z_OK;
        produced = size;
    }
    if (!decompressed || produced < BlockBytesInDisk(block)) {
        readAsZeros(BlockDamage::DoesNotDecompress);
        return;
    }
    // The disk ends inside its last block: the rest of that block reads as zeros.
    std::memset(out + produced, 0, kVhdBlockSize - produced);
}
