#include "vhdlib/ImageChainWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/PathText.h"
#include "vhdlib/VhdConstants.h"
#include "vhdlib/VhdDynamicHeader.h"
#include "vhdlib/VhdFooter.h"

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

using UniqueId = std::array<std::uint8_t, 16>;

// Opens `path` with `access` when it is a regular file. -1 otherwise, with `error` the system's error number of
// a failed open, or 0 when what is there is not a regular file. O_NONBLOCK keeps a FIFO from blocking the open;
// it changes nothing for a regular file.
int OpenRegularFile(const std::string& path, int access, int& error) {
    const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno == EISDIR ? 0 : errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = 0;
        return -1;
    }
    return fd;
}

int OpenRegularFileForReading(const std::string& path) {
    int ignored = 0;
    return OpenRegularFile(path, O_RDONLY, ignored);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The footer in the last 512 bytes of the open file, as stored (its checksum is checked when the file is opened
// as part of the chain); none when it cannot be read.
std::optional<VhdFooter> ReadTrailingFooter(int fd) {
    struct stat st {};
    std::uint8_t bytes[kVhdFooterSize];
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kVhdFooterSize) ||
        ReadAt(fd, bytes, sizeof bytes, static_cast<std::uint64_t>(st.st_size) - kVhdFooterSize) !=
            static_cast<ssize_t>(sizeof bytes)) {
        return std::nullopt;
    }
    return VhdFooter::Decode(bytes);
}

std::optional<UniqueId> UniqueIdOf(const std::string& path) {
    const int fd = OpenRegularFileForReading(path);
    if (fd < 0) {
        return std::nullopt;
    }
    const std::optional<VhdFooter> footer = ReadTrailingFooter(fd);
    ::close(fd);
    return footer ? std::optional<UniqueId>(footer->UniqueId) : std::nullopt;
}

}  // namespace

std::optional<std::string> FindParentPath(const std::string& childPath) {
    LOG_SCOPE("CVHDFile::Open");
    const int fd = OpenRegularFileForReading(childPath);
    if (fd < 0) {
        return std::nullopt;
    }
    const std::optional<VhdFooter> footer = ReadTrailingFooter(fd);
    std::uint8_t bytes[kVhdHeaderSize];
    const bool headerRead = footer && footer->DiskType == DIFFERENCING_HARD_DISK &&
                            ReadAt(fd, bytes, sizeof bytes, kVhdHeaderOffset) == static_cast<ssize_t>(sizeof bytes);
    if (!headerRead) {
        ::close(fd);
        return std::nullopt;
    }
    const VhdDynamicHeader header = VhdDynamicHeader::Decode(bytes);
    const std::string name = Utf16ToUtf8(header.ParentName());
    const std::size_t childCut = childPath.rfind('/');
    const std::string childsFolder = childCut == std::string::npos ? std::string() : childPath.substr(0, childCut + 1);
    const auto inChildsFolder = [&childsFolder](const std::string& path) {
        const std::size_t cut = LastSeparator(path);
        return childsFolder + (cut == std::string::npos ? path : path.substr(cut + 1));
    };
    // The name first, then the locators: a relative one from the child's folder, an absolute one as it stands
    // and by its file name in the child's folder.
    std::vector<std::string> candidates;
    if (!name.empty()) {
        candidates = {name, inChildsFolder(name)};
    }
    struct stat st {};
    const std::uint64_t fileSize = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    for (const VhdParentLocator& locator : header.ParentLocators) {
        std::string path = ReadLocatorPath(fd, fileSize, locator);
        if (path.empty()) {
            continue;
        }
        if (IsRelativeLocator(locator)) {
            std::replace(path.begin(), path.end(), '\\', '/');
            candidates.push_back(childsFolder + path);
        } else {
            candidates.push_back(path);
            candidates.push_back(inChildsFolder(path));
        }
    }
    ::close(fd);
    if (candidates.empty()) {
        // Read alone, the child would give zeros wherever its parent holds the data.
        LogError("<CVHDFile> Open :: the differencing image ", childPath, " names no parent");
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                             "Error : Exception occured IncorrectImageError. %s is a differencing image that names "
                             "no parent. _LINE_ %d",
                             childPath.c_str(), __LINE__);
    }
    std::vector<std::string> found;
    for (const std::string& candidate : candidates) {
        if (IsRegularFile(candidate) && std::find(found.begin(), found.end(), candidate) == found.end()) {
            found.push_back(candidate);
        }
    }
    if (found.empty()) {
        // Opening the parent's path in the child's folder reports the missing parent.
        return name.empty() ? candidates.front() : candidates[1];
    }
    // A child that records no Parent Unique Id takes the file its name leads to.
    if (header.ParentUniqueId == UniqueId{}) {
        return found.front();
    }
    for (const std::string& candidate : found) {
        if (UniqueIdOf(candidate) == header.ParentUniqueId) {
            return candidate;
        }
    }
    // A parent of the same name from another backup would give a wrong disk without a word.
    LogError("<CVHDFile> Open :: the Unique Id of ", found.front(), " is not the Parent Unique Id of ", childPath);
    RAISE_CODE_EXCEPTION(CCodeException::IncorrectImageError, 0,
                         "Error : Exception occured IncorrectImageError. The Unique Id of %s is not the Parent Unique "
                         "Id of %s. _LINE_ %d",
                         found.front().c_str(), childPath.c_str(), __LINE__);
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
    int error = 0;
    const int fd = OpenRegularFile(path, writable ? O_RDWR : O_RDONLY, error);
    if (fd >= 0) {
        return fd;
    }
    if (error != 0) {
        LogError("<CVHDFile> Open :: cannot open ", path, " (errno ", error, ")");
        RAISE_CODE_EXCEPTION(CCodeException::CreateFileError, static_cast<std::uint32_t>(error),
                             "Error : _CreateFile returned invalid handle- Failed file path._LINE_ %d", __LINE__);
    }
    LogError("<CVHDFile> Open :: ", path, " is not a regular file");
    RAISE_CODE_EXCEPTION(CCodeException::CreateFileError, 0,
                         "Error : Exception occured CreateFileError. %s is not a regular file. _LINE_ %d", path.c_str(),
                         __LINE__);
}
