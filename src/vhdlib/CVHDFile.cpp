// CVHDFile: opening a chain (the walk, each file's metadata, the password and cipher), range queries, and
// closing. Block decoding, merged reads, writing and creation live in the CVHDFile*.cpp files beside it.
#include "vhdlib/CVHDFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/ImageChainWalk.h"
#include "vhdlib/ImagePassword.h"
#include "vhdlib/PathText.h"
#include "vhdlib/SectorSize.h"
#include "vhdlib/VhdMetadataReader.h"

// CloseWithoutMetadata resets every member that Open and Create fill, except salvage_, which stays
// as SetSalvage left it.
CVHDFile::CVHDFile() = default;

CVHDFile::~CVHDFile() {
    try {
        // Close closes every handle before raising a failed metadata write, so nothing stays open
        // even when the exception is swallowed.
        Close();
    } catch (const CCodeException&) {
        // Already logged; a destructor has no one to tell.
    }
}

bool CVHDFile::Open(const std::wstring& path, bool readOnly, const wchar_t* password) {
    LOG_SCOPE("CVHDFile::Open");
    // Writes pending metadata of any chain opened before, then leaves chain_ empty for
    // OpenChainFiles to append to.
    Close();
    const std::string newest = WideToUtf8(path);
    // Only when the newest file's device has 512-byte sectors are the chain files advised for
    // sequential reading.
    const bool sectorsOf512 = BytesPerSectorOfPath(newest) == 512;
    // A first walk counts the files; OpenChainFiles then walks again, so a chain changed in
    // between yields a different count.
    const std::size_t counted = WalkChain(newest).size();

    try {
        OpenChainFiles(newest, readOnly, counted, sectorsOf512);
    } catch (const CCodeException&) {
        // Nothing has been written yet, so files opened half-way are closed without writing
        // metadata.
        CloseWithoutMetadata();
        throw;
    }
    // OpenChainFiles stops early when a parent is not found, leaving fewer files than were
    // counted.
    if (chain_.size() != counted) {
        LogError(
            "<CVHDFile> Open :: Exit from OpenForBackup. [Error :: May be result is FALSE or i != nItems - 1 ] "
            "nItems :: ",
            counted, " i :: ", chain_.size() - 1);
        CloseWithoutMetadata();
        return false;
    }

    const ChainFile& first = chain_.front();
    // The newest file's cipher and compression apply to every file of the chain; extraBytes_ must
    // be set before AllocateWorkBuffers, which sizes buffers by BlockBufferSize.
    cipherType_ = first.Footer.CipherType;
    compressionKind_ = first.Footer.CompressionKind;
    extraBytes_ = compressionKind_ == kVhdCompressionKindLz4 ? kVhdExtraBytesLz4 : kVhdExtraBytesZlib;
    if (!first.Footer.IsFixed()) {
        // StoredDataEnd takes the larger of this and the footer's position, so blocks appended
        // since opening stay readable.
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
        // Copied because CloseWithoutMetadata resets cipherType_ before the message is logged.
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
    std::string current = newest;
    for (std::size_t i = 0; i < counted; ++i) {
        ChainFile& file = chain_.emplace_back();
        file.Path = current;
        // Only the newest file (i == 0) is opened writable.
        file.Handle = OpenImageFile(current, i == 0 && !readOnly);
        ReadImageData(file);
        if (sectorsOf512) {
            ::posix_fadvise(file.Handle, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        // The last counted file is not asked for a parent, so at most counted files are opened.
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
    // An encrypted chain needs a password whose digest matches the newest file's footer; null
    // fails.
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

bool CVHDFile::IsRangeAllocated(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t first = offset / kVhdBlockSize;
    // Rounds the end up to a block: offset 524,288 and length 1 give blocks 1 up to 2, block 1
    // alone; length 0 gives no block.
    const std::uint64_t last = (offset + length + kVhdBlockSize - 1) / kVhdBlockSize;
    for (const ChainFile& file : chain_) {
        // A fixed file holds every block, so the first one met ends the search.
        if (file.Footer.IsFixed()) {
            return true;
        }
        // A file with a shorter table is not asked about blocks past its end.
        const std::uint64_t stop = std::min(last, file.BlockCount());
        for (std::uint64_t b = first; b < stop; ++b) {
            if (file.StoresBlock(b)) {
                return true;
            }
        }
    }
    return false;
}

void CVHDFile::Close() {
    // Only a dynamic newest file that is not a raw flat file has a table and footer to write.
    if (metadataDirty_ && !chain_.empty() && !raw_ && !chain_.front().Footer.IsFixed()) {
        WriteMetadata();
    }
    CloseWithoutMetadata();
}

void CVHDFile::CloseWithoutMetadata() noexcept {
    for (ChainFile& file : chain_) {
        // A negative handle was never opened and is not closed.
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
    damaged_.clear();
    damagedKeys_.clear();
}
