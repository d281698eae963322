// A VHD image, or a chain of VHD files (the newest differencing file, its parent, down to a base image), seen as
// one virtual disk that can be read and written at any byte offset. Reads take each sector from the newest file
// that holds it; blocks may be compressed (zlib or LZ4) and encrypted (Blowfish, triple DES, AES) as the backup
// server writes them. Images of other tools, whose stored blocks are larger (2 MiB is common), plain and never
// encrypted, are read as runs of 512 KiB blocks; they are never written. Also creates new one-file images: a
// dynamic VHD or a raw flat file.
//
// One thread at a time; no locks. Every failure raises CCodeException with the system's kind and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vhdlib/ChainFile.h"
#include "vhdlib/DamagedBlock.h"
#include "vhdlib/ImageCipher.h"
#include "vhdlib/SectorSet.h"
#include "vhdlib/VhdConstants.h"

class CVHDFile {
public:
    CVHDFile();
    ~CVHDFile();
    CVHDFile(const CVHDFile&) = delete;
    CVHDFile& operator=(const CVHDFile&) = delete;

    // Builds and opens the chain that starts at `path` (the newest file). The newest file is opened for reading
    // and writing unless `readOnly`; parents always read-only. `password` may be null (no password given).
    // Returns false, everything closed, when the chain changed between counting and opening it; raises kinds
    // 1, 2, 6 (also for a parent cycle or a chain of more than 256 files) and 9. Closes any chain open before.
    bool Open(const std::wstring& path, bool readOnly, const wchar_t* password = nullptr);

    // Creates a new one-file image of `size` bytes at `path`, replacing any file there: a dynamic VHD, or with
    // `raw` a flat data file that receives only block data and never a footer. `blockSize` is always 524,288.
    // Raises kinds 1 and 3. Closes any chain open before.
    bool Create(const std::wstring& path, std::uint64_t size, bool raw, std::uint32_t blockSize = kVhdBlockSize);

    // Reads `length` bytes of the virtual disk at `offset`, clipped at Current Size; `bytesRead` receives the
    // count. Raises kind 4 when nothing is open, 5 for an offset at or beyond Current Size, 2 for a failed read
    // and for a damaged block (one that does not decompress, decompresses short, or lies past the end of its file).
    bool Read(void* buffer, std::uint64_t offset, std::size_t length, std::size_t& bytesRead);

    // Writes into the newest file, clipped at Current Size; true when every block write succeeded.
    bool Write(const void* buffer, std::uint64_t offset, std::size_t length, std::size_t& bytesWritten);

    // Reads block `block` of chain file `chainIndex`, decrypted and decompressed, into the first 524,288 bytes of
    // `data` (at least BlockBufferSize() bytes) and its sector bitmap into `bitmap` (512 bytes).
    void ReadBlock(std::uint32_t block, std::uint8_t* data, std::uint8_t* bitmap, std::size_t chainIndex);

    // Writes a whole block (524,288 bytes) and its bitmap into the newest file, allocating it when needed.
    bool WriteBlock(std::uint32_t block, const std::uint8_t* data, const std::uint8_t* bitmap);

    // True when any chain file is fixed, or any file's table has a used entry for a block touched by the range.
    bool IsRangeAllocated(std::uint64_t offset, std::uint64_t length) const;

    // Salvage mode, off by default and kept across Open and Close: a damaged block reads as zeros and is recorded
    // instead of raising, so that an operator can take what is left of a damaged chain. A block that does not
    // decompress gives zeros for the sectors its bitmap says the file holds; a block whose bitmap or data lies
    // past the end of its file, for all of its sectors.
    void SetSalvage(bool salvage) { salvage_ = salvage; }
    // The damaged blocks salvage has read as zeros since the chain was opened, each once, in the order found.
    const std::vector<DamagedBlock>& DamagedBlocks() const { return damaged_; }

    // Writes pending metadata (table and footer of a dynamic newest file) and closes everything. Raises kind 3
    // when that metadata write fails, after everything is closed.
    void Close();

    bool IsOpen() const { return !chain_.empty(); }
    std::size_t ChainLength() const { return chain_.size(); }
    // File `index` of the chain, newest first.
    const ChainFile& ChainEntry(std::size_t index) const { return chain_.at(index); }
    // The newest file's footer (Current Size, geometry) and header (Max Table Entries).
    const VhdFooter& Footer() const { return chain_.at(0).Footer; }
    const VhdDynamicHeader& Header() const { return chain_.at(0).Header; }
    std::uint8_t CipherType() const { return cipherType_; }
    std::uint8_t CompressionKind() const { return compressionKind_; }
    // Bytes every block read transfers: 524,288 + ExtraBytes.
    std::size_t BlockBufferSize() const { return kVhdBlockSize + extraBytes_; }

private:
    void CloseWithoutMetadata() noexcept;
    // Second walk: opens the files and reads their metadata, at most `counted` of them.
    void OpenChainFiles(const std::string& newest, bool readOnly, std::size_t counted, bool sectorsOf512);
    void AllocateWorkBuffers(bool anyFileCompressed);
    bool CheckPassword(const wchar_t* password) const;
    // Where one block of one chain file lies: nowhere (an unused table entry), or its data at DataOffset. A
    // Damaged block (salvage mode) is held by the file but its data is lost: it reads as zeros.
    struct StoredBlock {
        bool Stored;
        std::uint64_t DataOffset;
        bool Damaged = false;
    };
    // Finds block `block` of chain file `chainIndex` and reads its sector bitmap (all set for a fixed file,
    // clear for a block the file does not store).
    StoredBlock LocateBlock(std::uint32_t block, std::uint8_t* bitmap, std::size_t chainIndex);
    // Reads the located block and writes its 524,288 decrypted, decompressed bytes to `out`.
    void DecodeBlock(std::uint32_t block, const StoredBlock& where, std::size_t chainIndex, std::uint8_t* out);
    void DecodeCompressedBlock(std::uint32_t block, std::size_t chainIndex, std::uint64_t at, std::uint8_t* out);
    [[noreturn]] static void RaiseReadError(std::uint32_t block, const ChainFile& file);
    enum class BlockDamage { DoesNotDecompress, PastEndOfFile };
    // Raises ReadFileError naming the block and its file; in salvage mode records the block and returns, and
    // the caller reads it as zeros.
    void ReportDamage(std::uint32_t block, std::size_t chainIndex, BlockDamage damage);
    // Where the block data of chain file `chainIndex` ends: before its trailing footer, or at DataEnd for the
    // newest file when blocks were written since it was opened. A raw flat file has no footer and no bound.
    std::uint64_t StoredDataEnd(std::size_t chainIndex) const;
    // Bytes of block `block` inside the virtual disk: the whole block, less for the last block when the disk
    // ends inside it.
    std::size_t BlockBytesInDisk(std::uint32_t block) const;
    // True unless every parent's table marks the block unused, so that no parent can supply one of its sectors.
    bool ParentsMayHold(std::uint32_t block) const;
    // True when the file's blocks are stored as they are: neither encrypted nor compressed.
    bool StoredAsIs(std::size_t chainIndex) const;
    // Copies `sectors` of a located block of chain file `chainIndex` into `target` (a block that is not stored
    // gives zeros): read straight from the file when it stores its blocks as they are, else decoded whole into
    // `scratch` first.
    void CopyBlockSectors(std::uint32_t block, const StoredBlock& where, std::size_t chainIndex,
                          const SectorSet& sectors, std::uint8_t* target, std::uint8_t* scratch);
    // Block `block` of the virtual disk into `target` (524,288 bytes), correct from sector `firstSector` on.
    void ReadMergedBlock(std::uint32_t block, std::uint32_t firstSector, std::uint8_t* target, bool targetIsCallers);
    void WriteMetadata();

    std::vector<ChainFile> chain_;
    std::uint8_t cipherType_ = 0;
    std::uint8_t compressionKind_ = 0;
    std::uint32_t extraBytes_ = kVhdExtraBytesZlib;
    bool raw_ = false;  // a flat data file made by Create: no footer is ever written to it
    // A block read in part, or the newest file's block while a parent's is decoded into the caller's buffer.
    std::vector<std::uint8_t> blockBuffer_;
    std::vector<std::uint8_t> parentBlockBuffer_;
    std::vector<std::uint8_t> mergedBitmap_;
    std::vector<std::uint8_t> parentBitmap_;
    std::vector<std::uint8_t> decodeBuffer_;  // the stored record of a compressed block, before decoding
    ImageCipher cipher_;
    std::uint64_t dataEnd_ = 0;
    bool metadataDirty_ = false;
    bool salvage_ = false;
    std::vector<DamagedBlock> damaged_;
    std::set<std::pair<std::size_t, std::uint32_t>> damagedKeys_;  // (chain index, block) of damaged_
};
