// Opens a mutated image file as a chain and reads from it: the metadata checks, the chain walk, block decoding
// (decryption, zlib and LZ4) and the sector merge must never crash or allocate without bound.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/PathText.h"

namespace {

// A private folder, so that the same-folder parent fallback finds nothing but the image itself.
const std::string& ImagePath() {
    static const std::string path = [] {
        char folder[] = "/tmp/resurgo-fuzz-XXXXXX";
        return std::string(::mkdtemp(folder)) + "/Disk0_1.vhd";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ImagePath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        __builtin_trap();
    }
    ::close(fd);
    try {
        CVHDFile image;
        if (!image.Open(Utf8ToWide(path), true, L"fuzz-password")) {
            return 0;
        }
        const std::uint64_t diskSize = image.Footer().CurrentSize;
        std::vector<std::uint8_t> buffer(kVhdBlockSize);
        // The first blocks, the last one, and a read across a block boundary.
        const std::uint64_t offsets[] = {0, kVhdBlockSize, diskSize - 1, kVhdBlockSize - 700};
        for (const std::uint64_t offset : offsets) {
            if (offset < diskSize) {
                std::size_t got = 0;
                try {
                    image.Read(buffer.data(), offset, buffer.size(), got);
                } catch (const CCodeException&) {
                }
            }
        }
        image.IsRangeAllocated(0, diskSize);
    } catch (const CCodeException&) {
    }
    return 0;
}
