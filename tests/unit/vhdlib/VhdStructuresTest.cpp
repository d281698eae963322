// On-disk structures: geometry, checksums, table layout and the round trip of every field through its bytes.

#include <gtest/gtest.h>

#include <algorithm>

#include "vhdlib/BlockAllocationTable.h"
#include "vhdlib/DiskGeometry.h"
#include "vhdlib/VhdChecksum.h"
#include "vhdlib/VhdDynamicHeader.h"
#include "vhdlib/VhdFooter.h"
#include "vhdlib/VhdImageCreation.h"

// Sector counts are multiplied by 512 below, because ComputeDiskGeometry takes a byte size.
TEST(VhdStructures, GeometryFollowsTheSizeRules) {
    struct Case {
        std::uint64_t sectors;
        DiskGeometry expected;
    };
    // The product of cylinders, heads and sectors per track may fall short of the size. For 1 GiB,
    // 2080 * 16 * 63 = 2,096,640 sectors, just under 2,097,152; for 4 MiB, 120 * 4 * 17 = 8160
    // sectors, under 8192.
    const Case cases[] = {
        {65535ull * 16 * 63, {65535, 16, 63}},        // the largest size with 63 sectors per track
        {65535ull * 16 * 63 + 1, {16191, 16, 255}},   // one sector more: 255 sectors per track
        {65535ull * 16 * 255 * 2, {65535, 16, 255}},  // beyond the largest geometry: capped
        {2048 * 1024, {2080, 16, 63}},                // 1 GiB
        {8192, {120, 4, 17}},                         // 4 MiB: 17 sectors, at least 4 heads
        {17 * 5 * 1024, {175, 16, 31}},               // too many cylinders for 17 sectors
    };
    for (const Case& c : cases) {
        const DiskGeometry g = ComputeDiskGeometry(c.sectors * 512);
        EXPECT_EQ(g.Cylinders, c.expected.Cylinders) << c.sectors;
        EXPECT_EQ(g.Heads, c.expected.Heads) << c.sectors;
        EXPECT_EQ(g.SectorsPerTrack, c.expected.SectorsPerTrack) << c.sectors;
    }
}

TEST(VhdStructures, FooterAndHeaderKeepEveryFieldAndCarryValidChecksums) {
    // Three blocks plus one sector, so the last table entry covers a partial block.
    VhdFooter footer = NewImageFooter(3 * kVhdBlockSize + 512, DYNAMIC_HARD_DISK);
    footer.CompressionLevel = 6;
    footer.CipherType = VhdCipherAes192;
    footer.PasswordDigest.fill(0xAB);
    footer.CompressionKind = kVhdCompressionKindLz4;
    footer.Reserved[400] = 0x77;  // the server's own use of the reserved area survives a rewrite
    std::uint8_t bytes[kVhdFooterSize];
    footer.Encode(bytes);
    // Encode writes the checksum as it lays out the bytes, so a freshly encoded footer must
    // verify.
    EXPECT_TRUE(VhdChecksumMatches(bytes, sizeof bytes, VhdFooter::kChecksumOffset));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), "conectix");
    // The extra fields sit at fixed bytes: compression level at 85, cipher at 86, the digest
    // starting at 87, the created marker at 103 and the compression kind at 104.
    EXPECT_EQ(bytes[85], 6);
    EXPECT_EQ(bytes[86], VhdCipherAes192);
    EXPECT_EQ(bytes[87], 0xAB);
    EXPECT_EQ(bytes[103], 1);  // CreatedMarker
    EXPECT_EQ(bytes[104], kVhdCompressionKindLz4);
    const VhdFooter decoded = VhdFooter::Decode(bytes);
    EXPECT_EQ(decoded.CurrentSize, footer.CurrentSize);
    // The dynamic header follows the first footer copy at offset 512.
    EXPECT_EQ(decoded.DataOffset, 512u);
    EXPECT_EQ(decoded.Reserved[400], 0x77);
    EXPECT_EQ(decoded.Checksum, footer.Checksum);

    VhdDynamicHeader header = NewDynamicHeader(3 * kVhdBlockSize + 512);
    header.SetParentName(u"D:\\BMR\\SET\\Disk0.vhd");
    header.ParentLocators[2].PlatformDataOffset = 0x123456789ull;
    std::uint8_t headerBytes[kVhdHeaderSize];
    header.Encode(headerBytes);
    EXPECT_TRUE(VhdChecksumMatches(headerBytes, sizeof headerBytes, VhdDynamicHeader::kChecksumOffset));
    const VhdDynamicHeader back = VhdDynamicHeader::Decode(headerBytes);
    // Three blocks plus 512 bytes rounds up to four table entries.
    EXPECT_EQ(back.MaxTableEntries, 4u);
    // This table offset is what the write tests build on for their first block position.
    EXPECT_EQ(back.TableOffset, 1536u);
    EXPECT_EQ(back.ParentName(), u"D:\\BMR\\SET\\Disk0.vhd");
    EXPECT_EQ(back.ParentLocators[2].PlatformDataOffset, 0x123456789ull);

    // Flipping one bit at byte 700, inside the header but outside the checksum field, must break
    // the match.
    headerBytes[700] ^= 1;
    EXPECT_FALSE(VhdChecksumMatches(headerBytes, sizeof headerBytes, VhdDynamicHeader::kChecksumOffset));
}

TEST(VhdStructures, ParentNameWithoutTerminatorHasAll256Units) {
    VhdDynamicHeader header;
    // 300 units overflow the 256-unit field, which is cut to 256. With no room left for a
    // terminator, ParentName returns all 256 units.
    header.SetParentName(std::u16string(300, u'x'));
    EXPECT_EQ(header.ParentName().size(), 256u);
}

TEST(VhdStructures, TableOccupiesWholeSectorsPaddedWithOnes) {
    BlockAllocationTable table(3);
    // Entries are stored big-endian: for entry 1, 0x0A lands at byte 4 and 0x0D at byte 7.
    table.SetEntry(1, 0x0A0B0C0D);
    const std::vector<std::uint8_t> bytes = table.Encode();
    ASSERT_EQ(bytes.size(), 512u);  // 12 bytes of entries, 500 of padding
    EXPECT_EQ(bytes[4], 0x0A);
    EXPECT_EQ(bytes[7], 0x0D);
    EXPECT_TRUE(std::all_of(bytes.begin() + 12, bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(BlockAllocationTable::Decode(bytes.data(), 3).Entry(1), 0x0A0B0C0Du);
    // Only the entry that was set counts as used, so entries 0 and 2 start out unused.
    EXPECT_EQ(table.UsedCount(), 1u);
    // 128 four-byte entries fill exactly one sector; 129 need a second sector.
    EXPECT_EQ(BlockAllocationTable::ByteSize(128), 512u);
    EXPECT_EQ(BlockAllocationTable::ByteSize(129), 1024u);
}
