// CVHDFile: creating a new one-file image, a dynamic VHD or a raw flat file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/PathText.h"
#include "vhdlib/VhdImageCreation.h"

bool CVHDFile::Create(const std::wstring& path, std::uint64_t size, bool raw, std::uint32_t /*blockSize*/) {
    LOG_SCOPE("CVHDFile::Create");
    Close();
    const std::string target = WideToUtf8(path);
    struct stat st {};
    // If the file already exists, the owner-write bit is added first so that opening it with
    // O_TRUNC can succeed on a read-only file. A failing chmod is not checked; open then reports
    // the failure.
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
    // A raw image gets a fixed-disk footer and anything else gets a dynamic one. Both describe
    // `size` bytes of virtual disk.
    file.Footer = NewImageFooter(size, raw ? FIXED_HARD_DISK : DYNAMIC_HARD_DISK);
    raw_ = raw;
    cipherType_ = VhdCipherNone;
    compressionKind_ = 0;
    extraBytes_ = kVhdExtraBytesZlib;
    if (raw) {
        // Nothing is written to a raw file here. Its metadata is only marked as changed.
        metadataDirty_ = true;
    } else {
        file.Header = NewDynamicHeader(size);
        file.Table = BlockAllocationTable(file.Header.MaxTableEntries);
        const std::vector<std::uint8_t> bytes = NewDynamicImageBytes(file.Footer, file.Header, file.Table);
        if (!WriteAt(fd, bytes.data(), bytes.size(), 0)) {
            LogError("<CVHDFile> Create :: writing the metadata of ", target, " failed (errno ", errno, ")");
            // After a failed metadata write, the file is closed without metadata and removed, so
            // no half-made image is left behind.
            CloseWithoutMetadata();
            ::unlink(target.c_str());
            RAISE_CODE_EXCEPTION(CCodeException::WriteFileError, 0, "Error Write file error in VHD. __LINE__:: %d",
                                 __LINE__);
        }
        file.FileSize = bytes.size();
        // dataEnd_ is where the footer copy written at the end of the image starts. WriteBlock
        // appends new blocks from there, and WriteMetadata writes the footer back at the final
        // dataEnd_.
        dataEnd_ = file.FileSize - kVhdFooterSize;
    }
    AllocateWorkBuffers(false);
    return true;
}
