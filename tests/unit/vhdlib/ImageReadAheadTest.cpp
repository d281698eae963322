// Reading a chain ahead of the caller: the blocks CVHDFile::Read gives, in order; blocks that no file holds
// reported without being read; a failed read raised at its own block, after every block before it; in salvage
// mode, a damaged block given as zeros with its record.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "ImageFixtures.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/ImageReadAhead.h"
#include "vhdlib/PathText.h"

TEST(ImageReadAhead, GivesTheBlocksInOrderAndRaisesAFailedReadAtItsBlock) {
    TempDir folder;
    const Bytes disk = PatternDisk(7 * kVhdBlockSize + 1024, 3);  // blocks 2 and 5 are zero: not stored
    WriteFile(folder.File("v.raw"), disk);
    const std::string path = folder.File("Disk0.vhd");
    WriteFullImage(folder.File("v.raw"), path, WriterOptions(VhdCipherAes128, kVhdCompressionKindLz4, 1));
    const auto expectBlocks = [&](ImageReadAhead& reader, std::uint64_t offset, std::uint64_t length, std::size_t unit,
                                  std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = offset + i * unit;
            const std::size_t bytes = std::min<std::uint64_t>(unit, offset + length - at);
            const ImageReadAhead::Block& block = reader.Next();
            const bool stored = (at / kVhdBlockSize) % 3 != 2 || ((at + bytes - 1) / kVhdBlockSize) % 3 != 2;
            ASSERT_EQ(block.Allocated, stored) << "unit " << i;
            if (stored) {
                ASSERT_EQ(block.Got, bytes);
                EXPECT_TRUE(std::equal(block.Data, block.Data + bytes, disk.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "unit " << i;
            }
        }
    };

    CVHDFile image;
    ASSERT_TRUE(image.Open(Utf8ToWide(path), true, L"Secret-9"));
    {
        ImageReadAhead reader(image, 0, disk.size(), kVhdBlockSize, 2);
        expectBlocks(reader, 0, disk.size(), kVhdBlockSize, 8);
        EXPECT_THROW(reader.Next(), std::out_of_range);
    }
    {
        // Units that straddle blocks, from an offset inside a block.
        ImageReadAhead reader(image, kVhdBlockSize / 2 + 512, 3 * kVhdBlockSize, 300000);
        expectBlocks(reader, kVhdBlockSize / 2 + 512, 3 * kVhdBlockSize, 300000, 6);
    }
    {
        // Left after one block while the thread waits for a free slot: it ends without reading further.
        ImageReadAhead reader(image, 0, disk.size(), kVhdBlockSize, 2);
        reader.Next();
    }
    image.Close();

    // Block 4's length word claims more than its file holds.
    PatchBytes(path, StoredBlockOffset(path, 4, L"Secret-9"), {0xF0, 0xFF, 0xFF, 0x7F});
    const std::string damage = "Block 4 of " + path + " lies past the end of the file.";
    ASSERT_TRUE(image.Open(Utf8ToWide(path), true, L"Secret-9"));
    {
        ImageReadAhead reader(image, 0, disk.size(), kVhdBlockSize, 3);
        expectBlocks(reader, 0, 4 * kVhdBlockSize, kVhdBlockSize, 4);
        ExpectCodeException([&] { reader.Next(); }, CCodeException::ReadFileError, damage);
        EXPECT_THROW(reader.Next(), std::out_of_range);  // nothing is read after a failure
    }

    // Salvage: the damaged block comes as zeros with its record, and the blocks after it follow.
    image.SetSalvage(true);
    ASSERT_TRUE(image.Open(Utf8ToWide(path), true, L"Secret-9"));
    ImageReadAhead reader(image, 0, disk.size(), kVhdBlockSize, 3);
    expectBlocks(reader, 0, 4 * kVhdBlockSize, kVhdBlockSize, 4);
    const ImageReadAhead::Block& damaged = reader.Next();
    EXPECT_EQ(damaged.Got, kVhdBlockSize);
    EXPECT_TRUE(std::all_of(damaged.Data, damaged.Data + kVhdBlockSize, [](std::uint8_t b) { return b == 0; }));
    ASSERT_EQ(damaged.Damaged.size(), 1u);
    EXPECT_EQ(damaged.Damaged[0].Text, damage);
    const ImageReadAhead::Block& next = reader.Next();
    EXPECT_TRUE(next.Damaged.empty());
    EXPECT_FALSE(next.Allocated);  // block 5 is stored nowhere
    expectBlocks(reader, 6 * kVhdBlockSize, disk.size() - 6 * kVhdBlockSize, kVhdBlockSize, 2);
}
