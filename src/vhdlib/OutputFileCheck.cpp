#include "vhdlib/OutputFileCheck.h"

#include <sys/stat.h>

#include <filesystem>

#include "vhdlib/CVHDFile.h"

std::string OutputFileRefusal(const std::string& output, const CVHDFile& chain) {
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) {
        return {};  // a new file, or one whose creation will tell what is wrong
    }
    // Compared through the open handles, so that another name, a hard link or a symbolic link of a chain file
    // is recognised too.
    for (std::size_t i = 0; i < chain.ChainLength(); ++i) {
        struct stat source {};
        if (::fstat(chain.ChainEntry(i).Handle, &source) == 0 && source.st_dev == target.st_dev &&
            source.st_ino == target.st_ino) {
            return "It is the image file " + chain.ChainEntry(i).Path + ", which is being read.";
        }
    }
    if (!S_ISREG(target.st_mode)) {
        return S_ISBLK(target.st_mode) ? "It is a device, which only a restore writes."
                                       : "It exists and is not a regular file.";
    }
    return {};
}

IncompleteOutputs::~IncompleteOutputs() {
    for (const std::string& path : paths_) {
        std::error_code ignored;  // a file never made, or already renamed, is simply not there
        std::filesystem::remove(path, ignored);
    }
}
