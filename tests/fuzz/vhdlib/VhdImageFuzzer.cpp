// Opens a mutated image file as a chain and reads from it: the metadata checks, the chain walk, block decoding
// (decryption, zlib and LZ4) and the sector merge must never crash or allocate without bound.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/PathText.h"
#include "vhdlib/VhdChecksum.h"

namespace {

// A private folder, so that the same-folder parent fallback finds nothing but the image itself.
const std::string& ImagePath() {
    static const std::string path = [] {
        // Under TMPDIR, which scripts/fuzz points at a folder it removes afterwards.
        std::string folder = (std::filesystem::temp_directory_path() / "resurgo-fuzz-XXXXXX").string();
        return std::string(::mkdtemp(folder.data())) + "/Disk0_1.vhd";
    }();
    return path;
}

// Most mutations would only break a checksum; the checksums are made right again so that the fuzzer reaches
// the checks and the decoding behind them (the untouched input still tests the checksum refusals).
std::vector<std::uint8_t> WithValidChecksums(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size < kVhdFooterSize || (size > 0 && data[0] % 8 == 0)) {
        return bytes;
    }
    std::uint8_t* footer = bytes.data() + size - kVhdFooterSize;
    StoreBe32(footer + VhdFooter::kChecksumOffset, VhdChecksum(footer, kVhdFooterSize, VhdFooter::kChecksumOffset));
    const std::uint64_t headerAt = LoadBe64(footer + 16);
    if (headerAt <= size && size - headerAt >= kVhdHeaderSize) {
        std::uint8_t* header = bytes.data() + headerAt;
        StoreBe32(header + VhdDynamicHeader::kChecksumOffset,
                  VhdChecksum(header, kVhdHeaderSize, VhdDynamicHeader::kChecksumOffset));
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ImagePath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::vector<std::uint8_t> bytes = WithValidChecksums(data, size);
    if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size)) {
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
