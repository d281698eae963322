// Creating and writing images: block placement at the trailing footer, metadata on close, partial writes, raw
// flat files, and a failed write that must leave no table entry behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "ImageFixtures.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/PathText.h"
#include "vhdlib/VhdChecksum.h"

namespace {

// Two full blocks plus half a block, so the table has three entries and the last block is partial.
constexpr std::uint64_t kSize = 5 * kVhdBlockSize / 2;  // 2.5 blocks
// Three 4-byte table entries fill one padded 512-byte sector starting at 1536, so the table ends
// at 2048.
constexpr std::uint64_t kFirstBlockAt = 1536 + 512;     // after the table, where the trailing footer stood

Bytes Filled(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

}  // namespace

TEST(ImageWrite, BlocksGoWhereTheFooterStoodAndCloseMovesTheFooterBehindThem) {
    TempDir folder;
    const std::string path = folder.File("merged.vhd");
    CVHDFile image;
    ASSERT_TRUE(image.Create(Utf8ToWide(path), kSize, false));
    // A fresh image holds only the footer copy, the header, the table and the trailing footer; no
    // block is allocated yet.
    EXPECT_EQ(std::filesystem::file_size(path), kFirstBlockAt + 512);

    std::size_t written = 0;
    ASSERT_TRUE(image.Write(Filled(kVhdBlockSize, 0x11).data(), kVhdBlockSize, kVhdBlockSize, written));
    // Block 1 lands at sector 4 (2048 / 512) even though it is not block 0, because placement
    // follows the order of writes, not block numbers.
    EXPECT_EQ(image.ChainEntry(0).Table.Entry(1), kFirstBlockAt / 512);
    // Sub-sector pieces, one crossing a sector boundary, and the partial last block.
    ASSERT_TRUE(image.Write(Filled(600, 0x22).data(), 100, 600, written));
    // Starts 1000 bytes before the end of the disk and asks for 4096 bytes. Only the 1000 that fit
    // are written, and written reports that count.
    ASSERT_TRUE(image.Write(Filled(4096, 0x33).data(), kSize - 1000, 4096, written));
    EXPECT_EQ(written, 1000u);
    image.Close();

    // Three blocks are allocated: block 0 by the 600-byte write, block 1, and block 2 by the tail
    // write. Each takes a 512-byte bitmap plus a full block of data, even the partial block 2, and
    // the footer follows them.
    EXPECT_EQ(std::filesystem::file_size(path), kFirstBlockAt + 3 * (512 + kVhdBlockSize) + 512);
    Bytes expected(kSize, 0);
    std::fill_n(expected.begin() + kVhdBlockSize, kVhdBlockSize, 0x11);
    std::fill_n(expected.begin() + 100, 600, 0x22);
    std::fill_n(expected.end() - 1000, 1000, 0x33);
    // The unwritten parts of allocated blocks must read back as zeros.
    EXPECT_TRUE(ReadWholeDisk(path, nullptr) == expected);

    ASSERT_TRUE(image.Open(Utf8ToWide(path), true));
    Bytes data(image.BlockBufferSize());
    Bytes bitmap(512);
    image.ReadBlock(0, data.data(), bitmap.data(), 0);
    // Bit 7 of byte 0 stands for sector 0 and bit 6 for sector 1. Bytes 100 to 699 span sector 0
    // (bytes 0-511) and sector 1 (bytes 512-1023), which gives 0xC0.
    EXPECT_EQ(bitmap[0], 0xC0);  // bytes 100-699 touch sectors 0 and 1
    EXPECT_EQ(bitmap[1], 0x00);
    EXPECT_TRUE(image.IsRangeAllocated(2 * kVhdBlockSize, 1));
}

TEST(ImageWrite, RawFileReceivesOnlyBlockDataUpToTheDiskSize) {
    TempDir folder;
    const std::string path = folder.File("disk-flat.vmdk");
    CVHDFile image;
    // The last argument asks for a flat file: block data at its disk offset, and no metadata.
    ASSERT_TRUE(image.Create(Utf8ToWide(path), kSize, true));
    std::size_t written = 0;
    ASSERT_TRUE(image.Write(Filled(kVhdBlockSize, 0x44).data(), 0, kVhdBlockSize, written));
    ASSERT_TRUE(image.Write(Filled(kVhdBlockSize / 2, 0x55).data(), 2 * kVhdBlockSize, kVhdBlockSize / 2, written));
    image.Close();
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), kSize);  // no footer, nothing past the disk
    EXPECT_EQ(file[kVhdBlockSize - 1], 0x44);
    // Block 1 was never written, so its bytes are zero in the flat file.
    EXPECT_EQ(file[kVhdBlockSize], 0x00);
    // The half-block written at 2 * kVhdBlockSize ends exactly at kSize, so it forms the file's
    // last byte.
    EXPECT_EQ(file.back(), 0x55);
}

TEST(ImageWrite, FailedBlockWriteLeavesNoTableEntry) {
    TempDir folder;
    const std::string path = folder.File("merged.vhd");
    CVHDFile image;
    ASSERT_TRUE(image.Create(Utf8ToWide(path), kSize, false));
    std::size_t written = 0;
    ASSERT_TRUE(image.Write(Filled(kVhdBlockSize, 0x66).data(), 0, kVhdBlockSize, written));

    // The file may not grow past its present size plus a bitmap: the next block's data write fails.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process.
    // Ignoring the signal makes the write fail with an error instead.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Leaves room for the new block's bitmap but not for its data.
    limited.rlim_cur = std::filesystem::file_size(path) + 512;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    ExpectCodeException([&] { image.Write(Filled(kVhdBlockSize, 0x77).data(), kVhdBlockSize, kVhdBlockSize, written); },
                        CCodeException::WriteFileError, "Error : Exception occured WriteFileError. ");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    image.Close();

    // Reopening rereads the table from the file, which shows that block 1's entry was never
    // stored.
    ASSERT_TRUE(image.Open(Utf8ToWide(path), true));
    EXPECT_TRUE(image.IsRangeAllocated(0, 1));
    EXPECT_FALSE(image.IsRangeAllocated(kVhdBlockSize, kVhdBlockSize));
    image.Close();
    Bytes expected(kSize, 0);
    std::fill_n(expected.begin(), kVhdBlockSize, 0x66);
    EXPECT_TRUE(ReadWholeDisk(path, nullptr) == expected);
}

TEST(ImageWrite, WritesOutsideTheDiskOrIntoEncodedImagesAreRefused) {
    TempDir folder;
    CVHDFile image;
    ASSERT_TRUE(image.Create(Utf8ToWide(folder.File("a.vhd")), kSize, false));
    std::size_t written = 0;
    // Offset kSize is the first byte past the disk, so even a single 512-byte write there is
    // refused.
    ExpectCodeException([&] { image.Write(Filled(512, 1).data(), kSize, 512, written); },
                        CCodeException::InvalidArgumentsError, "Error : InvalidArgumentsError exception. ");
    image.Close();

    WriteFile(folder.File("v.raw"), PatternDisk(kSize, 3));
    // An image that uses a cipher but compression kind 0, so the refusal below comes from
    // encryption alone.
    WriteFullImage(folder.File("v.raw"), folder.File("enc.vhd"), WriterOptions(VhdCipherAes128, 0, 6));
    ASSERT_TRUE(image.Open(Utf8ToWide(folder.File("enc.vhd")), false, L"Secret-9"));
    EXPECT_THROW(image.Write(Filled(512, 1).data(), 0, 512, written), CCodeException);
}

TEST(ImageWrite, CreateReplacesAnExistingReadOnlyFile) {
    TempDir folder;
    const std::string path = folder.File("old.vhd");
    WriteFile(path, Bytes(100000, 9));
    // Owner-read only, so Create has to replace the file rather than just open it for writing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    CVHDFile image;
    ASSERT_TRUE(image.Create(Utf8ToWide(path), kSize, false));
    image.Close();
    const Bytes file = ReadFile(path);
    // None of the old 100000 bytes remain; the file has exactly the size of an empty image.
    ASSERT_EQ(file.size(), kFirstBlockAt + 512);
    EXPECT_TRUE(VhdChecksumMatches(file.data() + kFirstBlockAt, 512, VhdFooter::kChecksumOffset));
    // The copy at offset 0 and the trailing footer match byte for byte.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 512, file.begin() + kFirstBlockAt));  // both footers
}
