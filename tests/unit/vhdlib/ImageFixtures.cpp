/*
 * Builds and tampers with VHD test images. It writes and reads raw files, generates deterministic
 * disk contents, rewrites one footer or header field in place, locates a stored block's data,
 * reads a whole chain back through CVHDFile, and checks CCodeException codes and message heads.
 * Footer and header edits both go through EditBytes, which reads a byte range, lets a callback
 * decode, change and re-encode it in the buffer, and writes the range back. As a result, a changed
 * field and its checksum reach the file in one write.
 */
#include "ImageFixtures.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/PathText.h"

#include <fcntl.h>
#include <unistd.h>

// Truncates any existing file. A failed open also leaves the stream bad, so the single check after
// the write covers both failures.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A missing file gives an empty vector rather than an error, because a failed ifstream yields an
// empty iterator range.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
// Folds the byte position and the seed into one byte taken from the top 8 bits of the final
// product. The same (i, seed) pair always gives the same byte, so a test can rebuild the expected
// contents.
std::uint8_t Mix(std::uint64_t i, std::uint32_t seed) {
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ seed * 0xD1B54A32D192ED03ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x * 0xBF58476D1CE4E5B9ull >> 56);
}
}  // namespace

// Inside each kept block, 4096-byte runs alternate between repeating letters and noise. Even runs
// hold 'a' + i % 23; odd runs hold Mix bytes. For example, byte 0 is 'a' and byte 4096 is
// Mix(4096, seed).
Bytes PatternDisk(std::uint64_t size, std::uint32_t seed) {
    Bytes disk(size, 0);
    for (std::uint64_t i = 0; i < size; ++i) {
        // Blocks 2, 5, 8, ... stay zero; the others hold text-like runs that compress well, and noise.
        if ((i / kVhdBlockSize) % 3 == 2) {
            continue;
        }
        disk[i] = (i / 4096) % 2 == 0 ? static_cast<std::uint8_t>('a' + i % 23) : Mix(i, seed);
    }
    return disk;
}

// Sectors are 512-byte units. The caller must keep firstSector + count within the disk, because
// operator[] checks no bounds.
void OverwriteSectors(Bytes& disk, std::uint64_t firstSector, std::uint64_t count, std::uint32_t seed) {
    for (std::uint64_t i = firstSector * 512; i < (firstSector + count) * 512; ++i) {
        disk[i] = Mix(i, seed) | 1;  // never equal by chance to a zero sector
    }
}

namespace {

// Reads exactly size bytes at offset, hands the buffer to edit, then writes it back to the same
// offset. A short read counts as failure, so a range past the end of the file throws before edit
// runs.
void EditBytes(const std::string& image, std::uint64_t offset, std::size_t size,
               const std::function<void(std::uint8_t*)>& edit) {
    const int fd = ::open(image.c_str(), O_RDWR);
    Bytes bytes(size);
    if (fd < 0 || ReadAt(fd, bytes.data(), size, offset) != static_cast<ssize_t>(size)) {
        throw std::runtime_error("cannot read " + image);
    }
    edit(bytes.data());
    const bool written = WriteAt(fd, bytes.data(), size, offset);
    ::close(fd);
    if (!written) {
        throw std::runtime_error("cannot write " + image);
    }
}

}  // namespace

void EditFooter(const std::string& image, const std::function<void(VhdFooter&)>& edit, bool keepChecksum) {
    // The footer is the last kVhdFooterSize bytes of the file, so its offset comes from the
    // current file size.
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(image));
    EditBytes(image, size - kVhdFooterSize, kVhdFooterSize, [&](std::uint8_t* bytes) {
        VhdFooter footer = VhdFooter::Decode(bytes);
        // Saved before the edit so that, with keepChecksum, the old value can overwrite the one
        // Encode just computed, leaving a deliberately mismatched footer.
        const std::uint32_t stored = footer.Checksum;
        edit(footer);
        footer.Encode(bytes);
        if (keepChecksum) {
            StoreBe32(bytes + VhdFooter::kChecksumOffset, stored);
        }
    });
}

void EditHeader(const std::string& image, const std::function<void(VhdDynamicHeader&)>& edit, bool keepChecksum) {
    EditBytes(image, kVhdHeaderOffset, kVhdHeaderSize, [&](std::uint8_t* bytes) {
        VhdDynamicHeader header = VhdDynamicHeader::Decode(bytes);
        // Same save-and-restore as for the footer, so a header can be left with a stale checksum.
        const std::uint32_t stored = header.Checksum;
        edit(header);
        header.Encode(bytes);
        if (keepChecksum) {
            StoreBe32(bytes + VhdDynamicHeader::kChecksumOffset, stored);
        }
    });
}

ImageWriterOptions WriterOptions(std::uint8_t cipher, std::uint8_t compressionKind, std::uint8_t level,
                                 const std::u16string& password) {
    ImageWriterOptions options;
    options.Encoding.CipherType = cipher;
    options.Encoding.CompressionKind = compressionKind;
    options.Encoding.CompressionLevel = level;
    // An image without a cipher gets an empty password whatever was passed, so the default
    // password never reaches it.
    options.Encoding.Password = cipher == 0 ? u"" : password;
    return options;
}

std::uint64_t StoredBlockOffset(const std::string& image, std::uint32_t block, const wchar_t* password) {
    CVHDFile file;
    file.Open(Utf8ToWide(image), true, password);
    // Table entries count 512-byte sectors and point at the block's bitmap. Adding kVhdBitmapSize
    // steps past the bitmap to the data; for example, an entry of 4 gives 2048 + kVhdBitmapSize.
    return std::uint64_t{file.ChainEntry(0).Table.Entry(block)} * 512 + kVhdBitmapSize;
}

void PatchBytes(const std::string& image, std::uint64_t offset, const Bytes& bytes) {
    const int fd = ::open(image.c_str(), O_RDWR);
    // ASSERT_TRUE can only be used in a void function, which is why this helper reports through
    // gtest rather than by throwing.
    ASSERT_TRUE(fd >= 0 && WriteAt(fd, bytes.data(), bytes.size(), offset));
    ::close(fd);
}

Bytes ReadWholeDisk(const std::string& image, const wchar_t* password) {
    CVHDFile chain;
    if (!chain.Open(Utf8ToWide(image), true, password)) {
        throw std::runtime_error("chain changed while opening");
    }
    Bytes disk(chain.Footer().CurrentSize);
    // Steps by 1.5 blocks, so reads start alternately at a block start and mid-block, and every
    // read crosses a block boundary. For example, the read at 0 covers block 0 and the first half
    // of block 1; the next covers the rest of block 1 and all of block 2.
    for (std::uint64_t at = 0; at < disk.size(); at += 3 * kVhdBlockSize / 2) {
        std::size_t got = 0;
        chain.Read(disk.data() + at, at, 3 * kVhdBlockSize / 2, got);  // reads that straddle block boundaries
    }
    return disk;
}

// Without "_LINE_", find returns npos and substr keeps the whole message.
std::string MessageHead(const std::string& message) {
    return message.substr(0, message.find("_LINE_"));
}

// An exception of any other type propagates and fails the test. A call that returns normally is
// recorded as a failure, but the test goes on.
void ExpectCodeException(const std::function<void()>& call, std::int32_t code, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected: " << text;
    } catch (const CCodeException& e) {
        EXPECT_EQ(e.Code, code);
        EXPECT_EQ(MessageHead(e.Message), text);
    }
}
