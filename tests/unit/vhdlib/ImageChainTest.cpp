// Reading image chains: every cipher and compression the backup server writes, the sector merge across the
// chain, passwords, and how parents are found.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "ImageFixtures.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/ImageChainHelpers.h"
#include "vhdlib/ImagePassword.h"
#include "vhdlib/PathText.h"

namespace {

constexpr std::uint64_t kDiskSize = 9 * kVhdBlockSize + 1536;  // the last block is partial

std::uint64_t Sector(std::uint64_t block, std::uint64_t sector) {
    return block * kVhdSectorsPerBlock + sector;
}

// Three versions of one disk. Block 7: the newest changes sectors 0-5 and 30-40, the middle 10-15, so sectors
// 10-15 must come from the middle file and 16-20 from the base. Other changes overlap partly inside blocks,
// cross block boundaries, touch a block the base does not hold, and the last sector.
std::vector<Bytes> DiskVersions() {
    Bytes v0 = PatternDisk(kDiskSize, 1);
    Bytes v1 = v0;
    OverwriteSectors(v1, Sector(7, 10), 6, 2);
    OverwriteSectors(v1, Sector(1, 1000), 60, 3);  // across the boundary of blocks 1 and 2
    OverwriteSectors(v1, Sector(4, 0), 1024, 4);   // a whole block
    Bytes v2 = v1;
    OverwriteSectors(v2, Sector(7, 0), 6, 5);
    OverwriteSectors(v2, Sector(7, 30), 11, 6);
    OverwriteSectors(v2, Sector(1, 1010), 10, 7);  // inside the middle file's range
    OverwriteSectors(v2, Sector(5, 100), 3, 8);    // a block that only this file holds
    OverwriteSectors(v2, kDiskSize / 512 - 1, 1, 9);
    return {v0, v1, v2};
}

struct ChainFixture {
    TempDir folder;
    std::vector<Bytes> versions = DiskVersions();
    std::vector<std::string> images;

    explicit ChainFixture(const ImageWriterOptions& options) {
        std::vector<std::string> raws;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            raws.push_back(folder.File("v" + std::to_string(i) + ".raw"));
            WriteFile(raws.back(), versions[i]);
        }
        images = WriteImageChain(raws, folder.Path(), 0, options);
    }
    const std::string& Newest() const { return images.back(); }
};

}  // namespace

TEST(ImageChain, EveryCipherAndCompressionReadsBackExactly) {
    struct Case {
        std::uint8_t cipher;
        std::uint8_t kind;
        std::uint8_t level;
        std::u16string password;
    };
    std::vector<Case> cases;
    for (std::uint8_t cipher = 0; cipher <= 5; ++cipher) {
        cases.push_back({cipher, 0, 0, u"Secret-9"});
        cases.push_back({cipher, 0, 6, u"Secret-9"});                       // zlib
        cases.push_back({cipher, kVhdCompressionKindLz4, 1, u"Secret-9"});  // LZ4
    }
    // Passwords longer than a key, beyond 16 characters for AES, and outside ASCII.
    cases.push_back({VhdCipherAes256, kVhdCompressionKindLz4, 1, u"a-password-of-thirty-five-letters!!"});
    cases.push_back({VhdCipherAes128, 0, 9, u"ünïcödé-pässwörd-xyz"});
    cases.push_back({VhdCipherBlowfish, 0, 0, u"p"});
    cases.push_back({VhdCipherTripleDes, kVhdCompressionKindLz4, 1, u"twelve-chars-plus-more-than-24"});
    for (const Case& c : cases) {
        SCOPED_TRACE("cipher " + std::to_string(c.cipher) + " kind " + std::to_string(c.kind) + " level " +
                     std::to_string(c.level) + " password length " + std::to_string(c.password.size()));
        const ChainFixture chain(WriterOptions(c.cipher, c.kind, c.level, c.password));
        std::wstring password;
        for (const char16_t unit : c.password) {
            password.push_back(static_cast<wchar_t>(unit));
        }
        EXPECT_TRUE(ReadWholeDisk(chain.Newest(), password.c_str()) == chain.versions[2]);
        EXPECT_TRUE(ReadWholeDisk(chain.images[1], password.c_str()) == chain.versions[1]);
    }
}

TEST(ImageChain, NewestFileWinsThenTheNearestParentThatHoldsTheSector) {
    const ChainFixture chain(WriterOptions(0, 0, 0));
    CVHDFile image;
    ASSERT_TRUE(image.Open(Utf8ToWide(chain.Newest()), true));
    ASSERT_EQ(image.ChainLength(), 3u);  // parents recorded as D:\BMR\..., found in the same folder

    std::vector<std::uint8_t> data(image.BlockBufferSize());
    std::vector<std::uint8_t> bitmap(512);
    image.ReadBlock(7, data.data(), bitmap.data(), 0);
    EXPECT_EQ(bitmap[0], 0xFC);  // sectors 0-5 only
    EXPECT_EQ(bitmap[1], 0x00);

    Bytes block(kVhdBlockSize);
    std::size_t got = 0;
    image.Read(block.data(), 7 * kVhdBlockSize, kVhdBlockSize, got);
    ASSERT_EQ(got, kVhdBlockSize);
    const auto sectorOf = [](const Bytes& bytes, std::uint64_t offset) {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + 512));
    };
    for (std::uint64_t s = 10; s <= 20; ++s) {
        const std::size_t source = s <= 15 ? 1 : 0;
        EXPECT_EQ(sectorOf(block, s * 512), sectorOf(chain.versions[source], 7 * kVhdBlockSize + s * 512))
            << "sector " << s;
    }

    EXPECT_TRUE(image.IsRangeAllocated(4 * kVhdBlockSize, 1));      // held by the middle file only
    EXPECT_FALSE(image.IsRangeAllocated(8 * kVhdBlockSize, 512));   // held by no file
    EXPECT_TRUE(image.IsRangeAllocated(8 * kVhdBlockSize - 1, 2));  // touches block 7
}

namespace {

bool Holds(const Bytes& bitmap, std::uint32_t sector) {
    return (bitmap[sector / 8] & (0x80u >> (sector % 8))) != 0;
}

// Sets or clears, at random, runs of bits in the bitmap of every stored block of `image` (the newest file of
// its own chain).
void EditBitmapsAtRandom(const std::string& image, std::mt19937& random) {
    CVHDFile file;
    ASSERT_TRUE(file.Open(Utf8ToWide(image), true, L"Secret-9"));
    const ChainFile& entry = file.ChainEntry(0);
    for (std::uint32_t block = 0; block < entry.Header.MaxTableEntries; ++block) {
        if (!entry.Table.IsUsed(block)) {
            continue;
        }
        const std::uint64_t at = std::uint64_t{entry.Table.Entry(block)} * kVhdSectorSize;
        Bytes bitmap = ReadFile(image);
        bitmap = Bytes(bitmap.begin() + static_cast<std::ptrdiff_t>(at),
                       bitmap.begin() + static_cast<std::ptrdiff_t>(at + kVhdBitmapSize));
        // 0 leaves the bitmap as the writer made it; 1 clears a run of bits, 2 sets one, 3 clears every third.
        const std::uint32_t mode = random() % 4;
        const std::uint32_t first = random() % kVhdSectorsPerBlock;
        const std::uint32_t end = first + 1 + random() % (kVhdSectorsPerBlock - first);
        for (std::uint32_t s = first; s < end && mode != 0; ++s) {
            const auto bit = static_cast<std::uint8_t>(0x80u >> (s % 8));
            const bool clear = mode == 1 || (mode == 3 && s % 3 == 0);
            bitmap[s / 8] = static_cast<std::uint8_t>(clear ? bitmap[s / 8] & ~bit : bitmap[s / 8] | bit);
        }
        PatchBytes(image, at, bitmap);
    }
}

// The virtual disk as the chain's rule makes it from each file's decoded blocks and bitmaps: every sector from
// the newest file whose bitmap holds it, else from the newest file's block.
Bytes MergedBySectorRule(CVHDFile& image) {
    Bytes disk(image.Footer().CurrentSize);
    std::vector<Bytes> data(image.ChainLength(), Bytes(image.BlockBufferSize()));
    std::vector<Bytes> bitmaps(image.ChainLength(), Bytes(kVhdBitmapSize));
    for (std::uint32_t block = 0; std::uint64_t{block} * kVhdBlockSize < disk.size(); ++block) {
        for (std::size_t i = 0; i < image.ChainLength(); ++i) {
            image.ReadBlock(block, data[i].data(), bitmaps[i].data(), i);
        }
        for (std::uint32_t s = 0; s < kVhdSectorsPerBlock; ++s) {
            const std::uint64_t at = std::uint64_t{block} * kVhdBlockSize + std::uint64_t{s} * kVhdSectorSize;
            if (at >= disk.size()) {
                break;
            }
            std::size_t from = 0;
            while (from < image.ChainLength() && !Holds(bitmaps[from], s)) {
                ++from;
            }
            const Bytes& source = data[from == image.ChainLength() ? 0 : from];
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(s) * kVhdSectorSize, kVhdSectorSize,
                        disk.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return disk;
}

}  // namespace

// Whatever the bitmaps say: blocks held whole, in part or not at all by each file, and sectors whose bits are
// clear but whose stored bytes are not zero, which must show only where no file holds the sector. Whole-block,
// straddling and small reads all give the disk the sector rule makes.
TEST(ImageChain, EverySectorComesFromTheNewestFileThatHoldsIt) {
    struct Case {
        std::uint8_t cipher;
        std::uint8_t kind;
        std::uint8_t level;
    };
    for (const Case c : {Case{0, 0, 0}, Case{VhdCipherAes256, kVhdCompressionKindLz4, 1}, Case{VhdCipherBlowfish, 0, 6},
                         Case{VhdCipherTripleDes, 0, 0}}) {
        SCOPED_TRACE("cipher " + std::to_string(c.cipher) + " level " + std::to_string(c.level));
        const ChainFixture chain(WriterOptions(c.cipher, c.kind, c.level));
        std::mt19937 random(c.cipher * 31u + c.level);
        for (const std::string& image : chain.images) {
            EditBitmapsAtRandom(image, random);
        }
        CVHDFile image;
        ASSERT_TRUE(image.Open(Utf8ToWide(chain.Newest()), true, L"Secret-9"));
        const Bytes expected = MergedBySectorRule(image);
        EXPECT_TRUE(ReadWholeDisk(chain.Newest(), L"Secret-9") == expected);

        Bytes disk(expected.size());
        std::size_t got = 0;
        for (std::uint64_t at = 0; at < disk.size(); at += kVhdBlockSize) {
            image.Read(disk.data() + at, at, kVhdBlockSize, got);
        }
        EXPECT_TRUE(disk == expected);
        for (std::uint64_t block = 0; block * kVhdBlockSize < disk.size(); ++block) {
            const std::uint64_t at = block * kVhdBlockSize + (random() % kVhdSectorsPerBlock) * 512 + 100;
            Bytes piece(3000);
            if (at < disk.size()) {
                image.Read(piece.data(), at, piece.size(), got);
                EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got),
                                       expected.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "read at " << at;
            }
        }
    }
}

TEST(ImageChain, ReadsAreClippedAtTheEndOfTheDisk) {
    const ChainFixture chain(WriterOptions(0, 0, 0));
    CVHDFile image;
    ASSERT_TRUE(image.Open(Utf8ToWide(chain.Newest()), true));
    std::uint8_t buffer[100];
    std::size_t got = 0;
    image.Read(buffer, kDiskSize - 50, sizeof buffer, got);
    EXPECT_EQ(got, 50u);
    EXPECT_TRUE(std::equal(buffer, buffer + 50, chain.versions[2].end() - 50));
    try {
        image.Read(buffer, kDiskSize, 1, got);
        FAIL() << "a read at Current Size must raise";
    } catch (const CCodeException& e) {
        EXPECT_EQ(e.Code, CCodeException::InvalidArgumentsError);
        EXPECT_EQ(MessageHead(e.Message), "Error : InvalidArgumentsError exception. ");
    }
}

TEST(ImageChain, PasswordIsCheckedAgainstTheNewestFilesDigest) {
    const ChainFixture encrypted(WriterOptions(VhdCipherAes256, kVhdCompressionKindLz4, 1, u"Secret-9"));
    const std::wstring path = Utf8ToWide(encrypted.Newest());
    for (const wchar_t* wrong : {static_cast<const wchar_t*>(nullptr), L"", L"secret-9", L"Secret-9 "}) {
        CVHDFile image;
        try {
            image.Open(path, true, wrong);
            FAIL() << "opened with a wrong password";
        } catch (const CCodeException& e) {
            EXPECT_EQ(e.Code, CCodeException::InvalidPasswordError);
            EXPECT_EQ(MessageHead(e.Message), "Error : Error opening VHD. Invalid password. .");
            EXPECT_FALSE(image.IsOpen());
        }
    }
    EXPECT_TRUE(VerifyImagePassword(path, L"Secret-9"));
    EXPECT_EQ(GetImageDiskSize(path, L"Secret-9"), kDiskSize);
    EXPECT_THROW(GetImageDiskSize(path, L"nope"), CCodeException);

    const ChainFixture plain(WriterOptions(0, 0, 0));
    EXPECT_TRUE(VerifyImagePassword(Utf8ToWide(plain.Newest()), L"anything"));
}

TEST(ImageChain, ParentIsFoundByItsPathOrInTheChildsFolder) {
    TempDir elsewhere;
    {
        // Recorded with their full paths, then moved: the recorded paths no longer exist.
        ImageWriterOptions options = WriterOptions(0, 0, 6);
        options.ParentFolder.clear();
        const ChainFixture chain(options);
        EXPECT_TRUE(ReadWholeDisk(chain.Newest(), nullptr) == chain.versions[2]);
        for (const std::string& image : chain.images) {
            std::filesystem::rename(image, elsewhere.File(std::filesystem::path(image).filename()));
        }
    }
    const std::string newest = elsewhere.File("Disk0_2.vhd");
    CVHDFile image;
    ASSERT_TRUE(image.Open(Utf8ToWide(newest), true));
    EXPECT_EQ(image.ChainLength(), 3u);
    EXPECT_EQ(image.ChainEntry(2).Path, elsewhere.File("Disk0.vhd"));
    image.Close();

    std::filesystem::remove(elsewhere.File("Disk0.vhd"));
    try {
        image.Open(Utf8ToWide(newest), true);
        FAIL() << "opened without its base image";
    } catch (const CCodeException& e) {
        EXPECT_EQ(e.Code, CCodeException::CreateFileError);
        EXPECT_EQ(e.LastError, static_cast<std::uint32_t>(ENOENT));
        EXPECT_EQ(MessageHead(e.Message), "Error : _CreateFile returned invalid handle- Failed file path.");
    }
}

// A parent of the recorded name whose Unique Id is not the one the child records is stale (another backup's):
// the file of that name in the child's folder is taken when its Unique Id matches, else the chain is refused.
TEST(ImageChain, ParentUniqueIdChoosesTheParentAndAStaleParentIsRefused) {
    TempDir moved;
    ImageWriterOptions options = WriterOptions(0, 0, 6);
    options.ParentFolder.clear();
    const ChainFixture chain(options);
    for (const std::string& image : chain.images) {
        std::filesystem::copy_file(image, moved.File(std::filesystem::path(image).filename()));
    }
    // The recorded middle file is gone, and the recorded base path holds another backup's image of another
    // disk version.
    std::filesystem::remove(chain.images[1]);
    WriteFullImage(chain.folder.File("v2.raw"), chain.images[0], options);
    const std::string newest = moved.File("Disk0_2.vhd");
    CVHDFile image;
    ASSERT_TRUE(image.Open(Utf8ToWide(newest), true));
    EXPECT_EQ(image.ChainEntry(2).Path, moved.File("Disk0.vhd"));
    image.Close();
    EXPECT_TRUE(ReadWholeDisk(newest, nullptr) == chain.versions[2]);

    WriteFullImage(chain.folder.File("v2.raw"), moved.File("Disk0.vhd"), options);
    try {
        image.Open(Utf8ToWide(newest), true);
        FAIL() << "opened over a stale base image";
    } catch (const CCodeException& e) {
        EXPECT_EQ(e.Code, CCodeException::IncorrectImageError);
        EXPECT_EQ(MessageHead(e.Message), "Error : Exception occured IncorrectImageError. The Unique Id of " +
                                              chain.images[0] + " is not the Parent Unique Id of " +
                                              moved.File("Disk0_1.vhd") + ". ");
    }
}

TEST(ImageChain, ParentCyclesAndOverlongChainsAreRefusedNamingTheFile) {
    const ChainFixture chain(WriterOptions(0, 0, 0));
    const std::string& middle = chain.images[1];
    const std::string& newest = chain.Newest();
    const auto setParent = [](const std::string& image, const std::string& parent) {
        const Bytes parentBytes = ReadFile(parent);
        const VhdFooter parentFooter = VhdFooter::Decode(parentBytes.data() + parentBytes.size() - kVhdFooterSize);
        EditHeader(image, [&](VhdDynamicHeader& h) {
            h.SetParentName(ToUtf16(Utf8ToWide(parent)));
            h.ParentUniqueId = parentFooter.UniqueId;
        });
    };
    const auto expectRefused = [](const std::string& image, const std::string& text) {
        try {
            CVHDFile file;
            file.Open(Utf8ToWide(image), true);
            FAIL() << "opened " << image;
        } catch (const CCodeException& e) {
            EXPECT_EQ(e.Code, CCodeException::IncorrectImageError);
            EXPECT_NE(e.Message.find(text), std::string::npos) << e.Message;
        }
    };
    setParent(newest, newest);  // names itself
    expectRefused(newest, "Image chain loops at " + newest);
    setParent(newest, middle);
    setParent(middle, newest);  // names an earlier file
    expectRefused(newest, "Image chain loops at " + middle);

    // Small differencing files over a base, each naming the one before: 256 files open, 257 do not.
    TempDir deep;
    WriteFile(deep.File("v.raw"), Bytes(kVhdBlockSize, 1));
    const std::vector<std::string> small =
        WriteImageChain({deep.File("v.raw"), deep.File("v.raw")}, deep.Path(), 0, WriterOptions(0, 0, 0));
    std::string previous = small[1];
    for (int i = 0; i < 254; ++i) {
        const std::string next = deep.File("link" + std::to_string(i) + ".vhd");
        std::filesystem::copy_file(small[1], next);
        setParent(next, previous);
        previous = next;
    }
    CVHDFile longest;
    EXPECT_TRUE(longest.Open(Utf8ToWide(previous), true));
    EXPECT_EQ(longest.ChainLength(), 256u);
    longest.Close();
    const std::string tooDeep = deep.File("link254.vhd");
    std::filesystem::copy_file(small[1], tooDeep);
    setParent(tooDeep, previous);
    expectRefused(tooDeep, "Image chain deeper than 256 files at ");
}

TEST(ImageChain, ParentCompressedUnderAPlainNewestFileIsDecompressed) {
    TempDir folder;
    const std::vector<Bytes> versions = DiskVersions();
    WriteFile(folder.File("v0.raw"), versions[0]);
    WriteFile(folder.File("v1.raw"), versions[1]);
    WriteFullImage(folder.File("v0.raw"), folder.File("Disk0.vhd"), WriterOptions(0, 0, 6));
    WriteDifferencingImage(folder.File("v0.raw"), folder.File("v1.raw"), folder.File("Disk0.vhd"),
                           folder.File("Disk0_1.vhd"), WriterOptions(0, 0, 0));
    EXPECT_TRUE(ReadWholeDisk(folder.File("Disk0_1.vhd"), nullptr) == versions[1]);
}

TEST(ImageChain, FixedBaseIsReadWithoutAHeaderWhereverItsDataOffsetPoints) {
    TempDir folder;
    const std::vector<Bytes> versions = DiskVersions();
    WriteFile(folder.File("v0.raw"), versions[0]);
    WriteFile(folder.File("v1.raw"), versions[1]);
    ImageWriterOptions options = WriterOptions(VhdCipherTripleDes, 0, 0);
    options.FixedBase = true;
    const std::vector<std::string> images =
        WriteImageChain({folder.File("v0.raw"), folder.File("v1.raw")}, folder.Path(), 0, options);
    // A fixed image is accepted without any header read, wherever its Data Offset points.
    EditFooter(images[0], [](VhdFooter& f) { f.DataOffset = 1024; });
    EXPECT_TRUE(ReadWholeDisk(images[1], L"Secret-9") == versions[1]);
    EXPECT_TRUE(ReadWholeDisk(images[0], L"Secret-9") == versions[0]);
}
