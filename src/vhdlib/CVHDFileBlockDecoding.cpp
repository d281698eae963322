// CVHDFile: finding one block of one chain file and decoding it (decryption, zlib or LZ4 decompression).
#include <zlib.h>

#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    if (file.Footer.IsFixed()) {
        std::memset(bitmap, 0xFF, kVhdBitmapSize);
        return {true, std::uint64_t{block} * kVhdBlockSize};
    }
    if (block >= file.Header.MaxTableEntries) {
        RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                             "Error : Exception occured InvalidArgumentsError. _LINE_ %d", __LINE__);
    }
    const std::uint32_t entry = file.Table.Entry(block);
    if (entry == kVhdUnusedEntry) {
        std::memset(bitmap, 0, kVhdBitmapSize);
        return {false, 0};
    }
    const std::uint64_t at = std::uint64_t{entry} * kVhdSectorSize;
    const ssize_t got = ReadAt(file.Handle, bitmap, kVhdBitmapSize, at);
    if (got < 0) {
        RaiseReadError(block, file);
    }
    std::memset(bitmap + got, 0, kVhdBitmapSize - static_cast<std::size_t>(got));
    return {true, at + kVhdBitmapSize};
}

void CVHDFile::RaiseReadError(std::uint32_t block, const ChainFile& file) {
    LOG_SCOPE("CVHDFile::ReadBlock");
    const int error = errno;
    LogError("<CVHDFile> ReadBlock :: reading block ", block, " of ", file.Path, " failed (errno ", error, ")");
    RAISE_CODE_EXCEPTION(CCodeException::ReadFileError, static_cast<std::uint32_t>(error),
                         "Error : Exception occured ReadFileError. _LINE_ %d", __LINE__);
}

// Each stored block is read only as far as its decoding needs: a plain block's 512 KiB, a compressed record up
// to the end of its payload (and of the sector that ends its encrypted region). What lies beyond the end of the
// file reads as zeros.
void CVHDFile::DecodeBlock(std::uint32_t block, const StoredBlock& where, std::size_t chainIndex, std::uint8_t* out) {
    if (!where.Stored) {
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
    DecodeCompressedBlock(block, file, where.DataOffset, out);
}

void CVHDFile::DecodeCompressedBlock(std::uint32_t block, const ChainFile& file, std::uint64_t at, std::uint8_t* out) {
    LOG_SCOPE("CVHDFile::ReadBlock");
    // The first read takes the length word and, for most records, the whole payload.
    constexpr std::size_t kFirstRead = 16384;
    const std::size_t transfer = BlockBufferSize();
    std::uint8_t* record = decodeBuffer_.data();
    const ssize_t first = ReadAt(file.Handle, record, kFirstRead, at);
    if (first < 0) {
        RaiseReadError(block, file);
    }
    std::size_t got = static_cast<std::size_t>(first);
    std::memset(record + got, 0, 4 - std::min<std::size_t>(got, 4));
    const std::uint32_t length = LoadLe32(record);
    const std::uint64_t needed = 4 + std::uint64_t{length == 0 ? kVhdBlockSize : length};
    // A record that holds its block uncompressed (length 0) is read and decrypted straight into `out`.
    std::uint8_t* const payload = length == 0 ? out : record + 4;
    const std::size_t wanted =
        length == 0 ? needed : static_cast<std::size_t>(std::min<std::uint64_t>(RoundUpToSector(needed), transfer));
    if (length == 0 && got > 4) {
        std::memcpy(out, record + 4, got - 4);
    }
    if (got == kFirstRead && wanted > got) {
        const ssize_t more = ReadAt(file.Handle, payload + (got - 4), wanted - got, at + got);
        if (more < 0) {
            RaiseReadError(block, file);
        }
        got += static_cast<std::size_t>(more);
    }
    if (got < 4 || needed > std::min(got, transfer)) {
        LogError("<CVHDFile> ReadBlock :: compressed length ", length, " exceeds the stored block record (", got,
                 " bytes) in ", file.Path);
        RAISE_CODE_EXCEPTION(
            CCodeException::IncorrectImageError, 0,
            "Error : Exception occured IncorrectImageError. Compressed length exceeds the stored block. _LINE_ %d",
            __LINE__);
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
    if (compressionKind_ == kVhdCompressionKindLz4) {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(out),
                                          static_cast<int>(length), static_cast<int>(kVhdBlockSize));
        produced = n < 1 ? 0 : static_cast<std::size_t>(n);
    } else {
        uLongf size = kVhdBlockSize;
        produced = ::uncompress(out, &size, payload, length) == Z_OK ? size : 0;
    }
    // A payload that does not decompress reads as a block of zeros, as does whatever a short payload leaves.
    std::memset(out + produced, 0, kVhdBlockSize - produced);
}
