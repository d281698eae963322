/*
 * Creates a uniquely named folder under the runtime directory with mkdtemp, owns its path, and
 * removes the whole tree in the destructor. WriteFile puts new files into the folder. After a move
 * by construction the source holds an empty path, which the destructor treats as nothing to
 * remove.
 */
#include "sysprep/PrivateRuntimeFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/Descriptor.h"

namespace {

std::string RuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        return runtime;
    }
    // /run is used only when this process can write to it; otherwise /tmp is used.
    return ::access("/run", W_OK) == 0 ? "/run" : "/tmp";
}

}  // namespace

std::optional<PrivateRuntimeFolder> PrivateRuntimeFolder::Create(std::string& error) {
    std::string pattern = RuntimeDirectory() + "/resurgo-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer rather than
    // the string's data.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(name.data()) == nullptr) {
        // The message shows the pattern, since a failed call leaves no usable name.
        error = "cannot make a private folder " + pattern + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return PrivateRuntimeFolder(name.data());
}

PrivateRuntimeFolder::PrivateRuntimeFolder(PrivateRuntimeFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

PrivateRuntimeFolder& PrivateRuntimeFolder::operator=(PrivateRuntimeFolder&& other) noexcept {
    // The swap hands this object's former folder to `other`, and it is removed when `other` goes
    // away.
    std::swap(path_, other.path_);
    return *this;
}

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code form keeps the destructor from throwing, and any failure to remove is
        // ignored.
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string PrivateRuntimeFolder::WriteFile(const std::string& name, const std::string& text,
                                            std::string& error) const {
    const std::string file = path_ + "/" + name;
    // O_EXCL refuses an existing name and O_NOFOLLOW refuses a symbolic link, so each name can be
    // written only once per folder.
    Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) {
        error = "cannot create " + file + ": " + std::strerror(errno);
        return {};
    }
    // Partial writes advance `written` and EINTR retries. On failure the partial file stays until
    // the folder is removed.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = ::write(fd.Get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            error = "cannot write " + file + ": " + std::strerror(errno);
            return {};
        }
        written += static_cast<std::size_t>(count);
    }
    return file;
}
