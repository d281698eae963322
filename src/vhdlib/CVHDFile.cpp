#include "vhdlib/CVHDFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "logging/LoggingFacade.h"
#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/ImagePassword.h"
#include "vhdlib/PathText.h"
#include "vhdlib/SectorSize.h"
#include "vhdlib/VhdImageCreation.h"
#include "vhdlib/VhdMetadataReader.h"

namespace {

void SetBit(std::uint8_t* bitmap, std::uint32_t sector) {
    bitmap[sector / 8] = static_cast<std::uint8_t>(bitmap[sector / 8] | (0x80u >> (sector % 8)));
}

std::uint64_t RoundUpToSector(std::uint64_t n) {
    return (n + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
}

// Position of the last component separator of a path written on Windows or here: both '\' and '/' count.
std::size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

// The parent that a differencing file names: the Parent Unicode Name when a file exists there, else the file of
// that name in the child's own folder (the backup server records paths of the machine that wrote the chain, such
// as D:\BACKUP\SET\Disk0.vhd). None when the child is not a differencing file or names no parent. The returned
// folder path is not checked; opening it reports a missing parent.
std::optional<std::string> FindParentPath(const std::string& childPath) {
    const int fd = ::open(childPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::uint8_t footer[kVhdFooterSize];
    std::uint8_t header[kVhdHeaderSize];
    struct stat st {};
    const bool isDifferencing =
        ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kVhdFooterSize) &&
        ReadAt(fd, footer, sizeof footer, static_cast<std::uint64_t>(st.st_size) - kVhdFooterSize) ==
            static_cast<ssize_t>(sizeof footer) &&
        LoadBe32(footer + 60) == DIFFERENCING_HARD_DISK;
    const bool headerRead =
        isDifferencing && ReadAt(fd, header, sizeof header, kVhdHeaderOffset) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!headerRead) {
        return std::nullopt;
    }
    const std::string name = Utf16ToUtf8(VhdDynamicHeader::Decode(header).ParentName());
    if (name.empty()) {
        return std::nullopt;
    }
    struct stat parent {};
    if (::stat(name.c_str(), &parent) == 0 && S_ISREG(parent.st_mode)) {
        return name;
    }
    const std::size_t childCut = childPath.rfind('/');
    const std::size_t nameCut = LastSeparator(name);
    const std::string folder = childCut == std::string::npos ? std::string() : childPath.substr(0, childCut + 1);
    return folder + (nameCut == std::string::npos ? name : name.substr(nameCut + 1));
}

struct FileIdentity {
    dev_t Device;
    ino_t Inode;
    bool operator==(const FileIdentity&) const = default;
};

// First walk: the paths of the chain, newest first, refusing a file that names itself or an earlier file of the
// chain as parent, and chains of more than kVhdMaxChainLength files.
std::vector<std::string> WalkChain(const std::string& newest) {
    LOG_SCOPE("CVHDFile::Open");
    std::vector<std::string> paths{newest};
    std::vector<FileIdentity> seen;
    for (;;) {
        const std::string& current = paths.back();
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            seen.push_back({st.st_dev, st.st_ino});
        }
        std::optional<std::string> parent = FindParentPath(current);
        if (!parent) {
            return paths;
        }
        if (::stat(parent->c_str(), &st) == 0 &&
            std::find(seen.begin(), seen.end(), FileIdentity{st.st_dev, st.st_ino}) != seen.end()) {
            LogError("<CVHDFile> Open :: ", current, " names an earlier file of its chain as parent: ", *parent);
            RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                                 "Error : Exception occured IncorrectImageError. Image chain loops at %s. _LINE_ %d",
                                 current.c_str(), __LINE__);
        }
        if (paths.size() == kVhdMaxChainLength) {
            LogError("<CVHDFile> Open :: chain deeper than ", kVhdMaxChainLength, " files at ", current);
            RAISE_CODE_EXCEPTION(
                CCodeException::IncorrectImageError, 0,
                "Error : Exception occured IncorrectImageError. Image chain deeper than %zu files at %s. _LINE_ %d",
                kVhdMaxChainLength, current.c_str(), __LINE__);
        }
        paths.push_back(std::move(*parent));
    }
}

int OpenImageFile(const std::string& path, bool writable) {
    LOG_SCOPE("CVHDFile::Open");
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        LogError("<CVHDFile> Open :: cannot open ", path, " (errno ", error, ")");
        RAISE_CODE_EXCEPTION(CCodeException::CreateFileError, static_cast<std::uint32_t>(error),
                             "Error : _CreateFile returned invalid handle- Failed file path._LINE_ %d", __LINE__);
    }
    return fd;
}

}  // namespace

CVHDFile::CVHDFile() = default;

CVHDFile::~CVHDFile() {
    try {
        Close();
    } catch (const CCodeException&) {
        // Already logged; a destructor has no one to tell.
    }
}

bool CVHDFile::Open(const std::wstring& path, bool readOnly, const wchar_t* password) {
    LOG_SCOPE("CVHDFile::Open");
    Close();
    const std::string newest = WideToUtf8(path);
    const bool sectorsOf512 = BytesPerSectorOfPath(newest) == 512;
    const std::size_t counted = WalkChain(newest).size();

    try {
        OpenChainFiles(newest, readOnly, counted, sectorsOf512);
    } catch (const CCodeException&) {
        CloseWithoutMetadata();
        throw;
    }
    if (chain_.size() != counted) {
        LogError(
            "<CVHDFile> Open :: Exit from OpenForBackup. [Error :: May be result is FALSE or i != nItems - 1 ] "
            "nItems :: ",
            counted, " i :: ", chain_.size() - 1);
        CloseWithoutMetadata();
        return false;
    }

    const ChainFile& first = chain_.front();
    cipherType_ = first.Footer.CipherType;
    compressionKind_ = first.Footer.CompressionKind;
    extraBytes_ = compressionKind_ == kVhdCompressionKindLz4 ? kVhdExtraBytesLz4 : kVhdExtraBytesZlib;
    if (!first.Footer.IsFixed()) {
        dataEnd_ = first.FileSize - kVhdFooterSize;
    }
    AllocateWorkBuffers(
        std::any_of(chain_.begin(), chain_.end(), [](const ChainFile& f) { return f.Footer.IsCompressed(); }));

    if (!CheckPassword(password)) {
        CloseWithoutMetadata();
        LogError("<CVHDFile> Open :: invalid password for ", newest);
        RAISE_CODE_EXCEPTION(CCodeException::InvalidPasswordError, 0,
                             "Error : Error opening VHD. Invalid password. ._LINE_ %d", __LINE__);
    }
    if (!cipher_.Setup(cipherType_, password ? ToUtf16(password) : std::u16string())) {
        const unsigned type = cipherType_;
        CloseWithoutMetadata();
        LogError("<CVHDFile> Open :: cipher type ", type, " cannot be set up for ", newest);
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                             "Error : Exception occured IncorrectImageError. Unknown cipher type %u. _LINE_ %d", type,
                             __LINE__);
    }
    return true;
}

void CVHDFile::OpenChainFiles(const std::string& newest, bool readOnly, std::size_t counted, bool sectorsOf512) {
    bool sequential = false;
    std::string current = newest;
    for (std::size_t i = 0; i < counted; ++i) {
        ChainFile& file = chain_.emplace_back();
        file.Path = current;
        file.Handle = OpenImageFile(current, i == 0 && !readOnly);
        ReadImageData(file);
        if (i == 0) {
            sequential = sectorsOf512 && (file.Footer.IsFixed() || file.Header.BlockSize == kVhdBlockSize);
        }
        if (sequential) {
            ::posix_fadvise(file.Handle, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        if (i + 1 == counted) {
            break;
        }
        std::optional<std::string> parent = FindParentPath(current);
        if (!parent) {
            break;
        }
        current = std::move(*parent);
    }
}

bool CVHDFile::CheckPassword(const wchar_t* password) const {
    if (cipherType_ == VhdCipherNone) {
        return true;
    }
    return password != nullptr && ImagePasswordDigest(ToUtf16(password)) == chain_.front().Footer.PasswordDigest;
}

void CVHDFile::AllocateWorkBuffers(bool anyFileCompressed) {
    blockBuffer_.assign(BlockBufferSize(), 0);
    parentBlockBuffer_.assign(BlockBufferSize(), 0);
    mergedBitmap_.assign(kVhdBitmapSize, 0);
    parentBitmap_.assign(kVhdBitmapSize, 0);
    if (anyFileCompressed) {
        decodeBuffer_.assign(BlockBufferSize(), 0);
    }
}

bool CVHDFile::Create(const std::wstring& path, std::uint64_t size, bool raw, std::uint32_t /*blockSize*/) {
    LOG_SCOPE("CVHDFile::Create");
    Close();
    const std::string target = WideToUtf8(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        ::chmod(target.c_str(), st.st_mode | S_IWUSR);
    }
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        LogError("<CVHDFile> Create :: cannot create ", target, " (errno ", error, ")");
        RAISE_CODE_EXCEPTION(CCodeException::CreateFileError, static_cast<std::uint32_t>(error),
                             "Error CreateFile error. Invalid handle returned. __LINE__:: %d", __LINE__);
    }
    ChainFile& file = chain_.emplace_back();
    file.Path = target;
    file.Handle = fd;
    file.Footer = NewImageFooter(size, raw ? FIXED_HARD_DISK : DYNAMIC_HARD_DISK);
    raw_ = raw;
    cipherType_ = VhdCipherNone;
    compressionKind_ = 0;
    extraBytes_ = kVhdExtraBytesZlib;
    if (raw) {
        metadataDirty_ = true;
    } else {
        file.Header = NewDynamicHeader(size);
        file.Table = BlockAllocationTable(file.Header.MaxTableEntries);
        const std::vector<std::uint8_t> bytes = NewDynamicImageBytes(file.Footer, file.Header, file.Table);
        if (!WriteAt(fd, bytes.data(), bytes.size(), 0)) {
            LogError("<CVHDFile> Create :: writing the metadata of ", target, " failed (errno ", errno, ")");
            CloseWithoutMetadata();
            ::unlink(target.c_str());
            RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, 0, "Error Write file error in VHD. __LINE__:: %d",
                                 __LINE__);
        }
        file.FileSize = bytes.size();
        dataEnd_ = file.FileSize - kVhdFooterSize;
    }
    AllocateWorkBuffers(false);
    return true;
}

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

bool CVHDFile::Read(void* buffer, std::uint64_t offset, std::size_t length, std::size_t& bytesRead) {
    LOG_SCOPE("CVHDFile::Read");
    bytesRead = 0;
    if (chain_.empty()) {
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectStateError, 0,
                             "Error : IncorrectState Error. Image has been corrupted or missing. _LINE_ %d", __LINE__);
    }
    const std::uint64_t size = Footer().CurrentSize;
    if (offset >= size) {
        RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                             "Error : InvalidArgumentsError exception. _LINE_ %d", __LINE__);
    }
    const std::uint64_t end = std::min<std::uint64_t>(size, offset + length);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t at = offset; at < end;) {
        const auto block = static_cast<std::uint32_t>(at / kVhdBlockSize);
        const std::size_t inBlock = at % kVhdBlockSize;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize - inBlock, end - at));
        if (count == kVhdBlockSize) {
            // A whole block is decoded straight into the caller's buffer.
            ReadMergedBlock(block, 0, out, true);
        } else {
            ReadMergedBlock(block, static_cast<std::uint32_t>(inBlock / kVhdSectorSize), blockBuffer_.data(), false);
            std::memcpy(out, blockBuffer_.data() + inBlock, count);
        }
        out += count;
        at += count;
        bytesRead += count;
    }
    return true;
}

bool CVHDFile::ParentsMayHold(std::uint32_t block) const {
    return std::any_of(chain_.begin() + 1, chain_.end(), [block](const ChainFile& file) {
        // A block beyond a parent's table is still looked up there, so that the lookup raises.
        return file.Footer.IsFixed() || block >= file.Header.MaxTableEntries || file.Table.IsUsed(block);
    });
}

bool CVHDFile::StoredAsIs(std::size_t chainIndex) const {
    return cipherType_ == VhdCipherNone && !chain_[chainIndex].Footer.IsCompressed();
}

void CVHDFile::CopyBlockSectors(std::uint32_t block, const StoredBlock& where, std::size_t chainIndex,
                                const SectorSet& sectors, std::uint8_t* target, std::uint8_t* scratch) {
    // Beyond a few runs, one read of the whole block costs less than a read per run.
    constexpr std::uint32_t kMostRunReads = 16;
    if (!where.Stored) {
        CopySectors(target, nullptr, sectors);
    } else if (StoredAsIs(chainIndex) && sectors.RunCount() <= kMostRunReads) {
        const ChainFile& file = chain_[chainIndex];
        sectors.ForEachRun([&](std::uint32_t first, std::uint32_t count) {
            const std::size_t at = std::size_t{first} * kVhdSectorSize;
            const std::size_t bytes = std::size_t{count} * kVhdSectorSize;
            const ssize_t got = ReadAt(file.Handle, target + at, bytes, where.DataOffset + at);
            if (got < 0) {
                RaiseReadError(block, file);
            }
            std::memset(target + at + got, 0, bytes - static_cast<std::size_t>(got));
        });
    } else {
        DecodeBlock(block, where, chainIndex, scratch);
        CopySectors(target, scratch, sectors);
    }
}

// Each sector comes from the newest file that holds it, and from the newest file's block when no file holds it.
// Parents are consulted in order, each only while some sector from `firstSector` on is still missing. To copy
// and read as little as possible, the block that supplies most sectors is decoded straight into `target`: the
// newest file's when it holds at least half of them (or when `target` is the work buffer the newest file's
// block would otherwise wait in), else the first parent's that stores the block; the other files give only
// their own sectors, read straight from a file that stores its blocks as they are. Some parent stores the
// block: only such a parent can take sectors off `missing`, and ParentsMayHold found one (or one whose lookup
// raises).
void CVHDFile::ReadMergedBlock(std::uint32_t block, std::uint32_t firstSector, std::uint8_t* target,
                               bool targetIsCallers) {
    const StoredBlock newest = LocateBlock(block, mergedBitmap_.data(), 0);
    const SectorSet scanned = SectorSet::From(firstSector);
    const SectorSet held = scanned & SectorSet::FromBitmap(mergedBitmap_.data());
    SectorSet missing = scanned.Without(held);
    if (missing.Empty() || !ParentsMayHold(block)) {
        DecodeBlock(block, newest, 0, target);
        return;
    }
    bool filled = !targetIsCallers || 2 * held.Count() >= scanned.Count();
    // A block that must be decoded is decoded before any parent is looked at, as the chain's order has it.
    const bool newestWaits = !filled && newest.Stored && !StoredAsIs(0);
    if (filled) {
        DecodeBlock(block, newest, 0, target);
    } else if (newestWaits) {
        DecodeBlock(block, newest, 0, blockBuffer_.data());
    }
    for (std::size_t parent = 1; parent < chain_.size() && !missing.Empty(); ++parent) {
        const StoredBlock where = LocateBlock(block, parentBitmap_.data(), parent);
        const SectorSet taken = missing & SectorSet::FromBitmap(parentBitmap_.data());
        if (where.Stored && !filled) {
            DecodeBlock(block, where, parent, target);
            const SectorSet newestOwn = scanned.Without(taken);
            if (newestWaits) {
                CopySectors(target, blockBuffer_.data(), newestOwn);
            } else {
                CopyBlockSectors(block, newest, 0, newestOwn, target, blockBuffer_.data());
            }
            filled = true;
        } else if (where.Stored) {
            CopyBlockSectors(block, where, parent, taken, target, parentBlockBuffer_.data());
        }
        missing = missing.Without(taken);
    }
}

bool CVHDFile::Write(const void* buffer, std::uint64_t offset, std::size_t length, std::size_t& bytesWritten) {
    LOG_SCOPE("CVHDFile::Write");
    bytesWritten = 0;
    if (chain_.empty()) {
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectStateError, 0, "Exception occured IncorrectStateError. ");
    }
    const std::uint64_t size = Footer().CurrentSize;
    if (offset >= size) {
        std::printf("CVHDFile:Write InvalidArgumentError: %ld > %ld", static_cast<long>(offset),
                    static_cast<long>(size));
        std::fflush(stdout);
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
            std::memset(mergedBitmap_.data(), 0xFF, kVhdBitmapSize);
            written = WriteBlock(block, in, mergedBitmap_.data());
        } else {
            ReadBlock(block, blockBuffer_.data(), mergedBitmap_.data(), 0);
            // Every sector the bytes touch, the partly written first and last ones included.
            const auto lastSector = static_cast<std::uint32_t>((inBlock + count - 1) / kVhdSectorSize);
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
        const std::uint64_t at = std::uint64_t{block} * kVhdBlockSize;
        if (at >= file.Footer.CurrentSize) {
            RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                                 "Error : Exception occured InvalidArgumentsError. _LINE_ %d", __LINE__);
        }
        // Never past the virtual disk: a fixed image keeps its footer there.
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize, file.Footer.CurrentSize - at));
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
    const std::uint64_t previousDataEnd = dataEnd_;
    const bool allocating = !file.Table.IsUsed(block);
    if (allocating) {
        const std::uint64_t entry = (dataEnd_ + kVhdSectorSize - 1) / kVhdSectorSize;
        file.Table.SetEntry(block, static_cast<std::uint32_t>(entry));
        dataEnd_ = entry * kVhdSectorSize + kVhdBitmapSize + kVhdBlockSize;
        metadataDirty_ = true;
    }
    const std::uint64_t at = std::uint64_t{file.Table.Entry(block)} * kVhdSectorSize;
    const bool bitmapWritten = WriteAt(file.Handle, bitmap, kVhdBitmapSize, at);
    const bool dataWritten = bitmapWritten && WriteAt(file.Handle, data, kVhdBlockSize, at + kVhdBitmapSize);
    if (!dataWritten) {
        const int error = errno;
        if (allocating) {
            // The table must never point at a block that was not stored.
            file.Table.SetEntry(block, kVhdUnusedEntry);
            dataEnd_ = previousDataEnd;
        }
        LogError("<CVHDFile> WriteBlock :: writing the ", bitmapWritten ? "data" : "bitmap", " of block ", block,
                 " of ", file.Path, " failed (errno ", error, ")");
        if (!bitmapWritten) {
            RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, static_cast<std::uint32_t>(error),
                                 "Exception occured WriteFileError");
        }
        RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, static_cast<std::uint32_t>(error),
                             "Error : Exception occured WriteFileError. _LINE_ %d", __LINE__);
    }
    return true;
}

bool CVHDFile::IsRangeAllocated(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t first = offset / kVhdBlockSize;
    const std::uint64_t last = (offset + length + kVhdBlockSize - 1) / kVhdBlockSize;
    for (const ChainFile& file : chain_) {
        if (file.Footer.IsFixed()) {
            return true;
        }
        const std::uint64_t stop = std::min<std::uint64_t>(last, file.Header.MaxTableEntries);
        for (std::uint64_t b = first; b < stop; ++b) {
            if (file.Table.IsUsed(static_cast<std::uint32_t>(b))) {
                return true;
            }
        }
    }
    return false;
}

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

void CVHDFile::Close() {
    if (metadataDirty_ && !chain_.empty() && !raw_ && !chain_.front().Footer.IsFixed()) {
        WriteMetadata();
    }
    CloseWithoutMetadata();
}

void CVHDFile::CloseWithoutMetadata() noexcept {
    for (ChainFile& file : chain_) {
        if (file.Handle >= 0) {
            ::close(file.Handle);
        }
    }
    chain_.clear();
    blockBuffer_ = {};
    parentBlockBuffer_ = {};
    mergedBitmap_ = {};
    parentBitmap_ = {};
    decodeBuffer_ = {};
    cipher_.Reset();
    cipherType_ = VhdCipherNone;
    compressionKind_ = 0;
    extraBytes_ = kVhdExtraBytesZlib;
    raw_ = false;
    dataEnd_ = 0;
    metadataDirty_ = false;
}
