#include "vhdlib/ImageChainWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "logging/LoggingFacade.h"
#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/PathText.h"
#include "vhdlib/VhdConstants.h"
#include "vhdlib/VhdDynamicHeader.h"

namespace {

// Position of the last component separator of a path written on Windows or here: both '\' and '/' count.
std::size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

struct FileIdentity {
    dev_t Device;
    ino_t Inode;
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace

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
