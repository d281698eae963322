/*
 * Reads and rewrites the resolver file word by word. Reading keeps each nameserver in file order
 * and takes the domain from a domain line, else from the first search word. Writing builds the new
 * text in memory, writes and fsyncs it to a temporary file beside the target and renames it over
 * the target. When the rename fails with EBUSY or EXDEV, it truncates the target and rewrites it
 * in place instead.
 */
#include "sysprep/ResolvConf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

// Only the first word counts, after any leading blanks, so a bare "nameserver" line with no
// address is dropped on write, though reading skips it.
bool IsNameServerLine(const std::string& line) {
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    return keyword == "nameserver";
}

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void WriteAll(int descriptor, const std::string& content, const std::string& path) {
    // write may take fewer bytes than asked: the loop resumes at done, and EINTR retries the same
    // remainder.
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t written = write(descriptor, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("cannot write " + path);
        }
        done += static_cast<std::size_t>(written);
    }
    // fsync makes a late write error fail here, before the text replaces the resolver file or is
    // left in it.
    if (fsync(descriptor) != 0) {
        ThrowErrno("cannot write " + path);
    }
}

// Rewrites the file itself, for a bind-mounted file that cannot be replaced.
void WriteInPlace(const std::string& path, const std::string& content) {
    // There is no O_CREAT, so the file must already exist.
    const int descriptor = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0) {
        ThrowErrno("cannot open " + path);
    }
    try {
        WriteAll(descriptor, content, path);
    } catch (...) {
        close(descriptor);
        throw;
    }
    close(descriptor);
}

}  // namespace

ResolverSettings ReadResolverSettings(const std::string& path) {
    ResolverSettings settings;
    std::ifstream file(path);
    std::string searchDomain;
    // A missing or unreadable file yields no lines, hence empty settings. The last domain line
    // wins, but only the first search line counts, and only its first word: "search a.lan b.lan"
    // gives a.lan.
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string keyword, value;
        words >> keyword >> value;
        if (keyword == "nameserver" && !value.empty()) {
            settings.NameServers.push_back(value);
        } else if (keyword == "domain") {
            settings.Domain = value;
        } else if (keyword == "search" && searchDomain.empty()) {
            searchDomain = value;
        }
    }
    if (settings.Domain.empty()) {
        settings.Domain = searchDomain;
    }
    return settings;
}

void WriteNameServers(const std::vector<std::string>& servers, const std::string& path) {
    std::string content;
    {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) {
            if (!IsNameServerLine(line)) {
                content += line + "\n";
            }
        }
    }
    for (const std::string& server : servers) {
        content += "nameserver " + server + "\n";
    }

    // The file is made beside the target so the rename stays on one filesystem. mkostemp replaces
    // the X's and creates the file 0600, hence the fchmod.
    std::string temporary = path + ".resurgo-XXXXXX";
    const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        ThrowErrno("cannot create a file beside " + path);
    }
    try {
        if (fchmod(descriptor, 0644) != 0) {
            ThrowErrno("cannot set the mode of " + temporary);
        }
        WriteAll(descriptor, content, temporary);
    } catch (...) {
        close(descriptor);
        unlink(temporary.c_str());
        throw;
    }
    close(descriptor);
    if (rename(temporary.c_str(), path.c_str()) == 0) {
        return;
    }
    // Saved before unlink, which may change errno.
    const int renameError = errno;
    unlink(temporary.c_str());
    if (renameError != EBUSY && renameError != EXDEV) {
        throw std::system_error(renameError, std::generic_category(), "cannot replace " + path);
    }
    WriteInPlace(path, content);
}
