// Every failure a file can provoke, one field corrupted at a time on a small valid image: the error kind and
// the system's text.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "ImageFixtures.h"
#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/PathText.h"

namespace {

// A compressed (zlib) dynamic image of 2 MiB with blocks 0, 1 and 3 stored.
std::string SmallImage(const TempDir& folder) {
    // The raw disk is exactly four blocks, so the image needs four table entries; the "table too
    // small" case below sets Max Table Entries to 3, one short of covering Current Size.
    WriteFile(folder.File("v.raw"), PatternDisk(4 * kVhdBlockSize, 11));
    const std::string image = folder.File("Disk0.vhd");
    // Cipher 0, compression kind 0 and level 6 are the arguments the chain tests label zlib; every
    // case below corrupts this one freshly written file.
    WriteFullImage(folder.File("v.raw"), image, WriterOptions(0, 0, 6));
    return image;
}

}  // namespace

// Each case builds its own folder and image, so one corruption never carries into the next case.
TEST(ImageErrors, EachDefectGivesItsKindAndText) {
    constexpr const char* kIncorrect = "Error : Exception occured IncorrectImageError. ";
    struct Case {
        const char* name;
        // Receives the image's path and rewrites the file in place before Open is tried.
        std::function<void(const std::string&)> damage;
        std::int32_t code;
        std::string message;  // before "_LINE_"
    };
    const Case cases[] = {
        {"not a VHD at all", [](const std::string& p) { WriteFile(p, Bytes(4096, 0x42)); },
         CCodeException::IncorrectImageError, std::string(kIncorrect) + "Checksum is different. "},
        {"truncated file",
         [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 700); },
         CCodeException::IncorrectImageError, std::string(kIncorrect) + "Checksum is different. "},
        {"shorter than a footer", [](const std::string& p) { WriteFile(p, Bytes(300, 0)); },
         CCodeException::ReadFileError, "Error : Exception occured ReadFileError. "},
        {"footer checksum",
         [](const std::string& p) {
             // This edit passes true as a third argument, unlike the cookie and disk type edits
             // that expect only the bare prefix; here the expected text names the checksum.
             EditFooter(
                 p, [](VhdFooter& f) { f.CurrentSize += 512; }, true);
         },
         CCodeException::IncorrectImageError, std::string(kIncorrect) + "Checksum is different. "},
        {"footer cookie", [](const std::string& p) { EditFooter(p, [](VhdFooter& f) { f.Cookie[0] = 'C'; }); },
         CCodeException::IncorrectImageError, kIncorrect},
        {"disk type 5", [](const std::string& p) { EditFooter(p, [](VhdFooter& f) { f.DiskType = 5; }); },
         CCodeException::IncorrectImageError, kIncorrect},
        {"header checksum",
         [](const std::string& p) {
             // The header's checksum failure expects "Checksum might be modified.", a different
             // text from the footer's, so the two are told apart by message.
             EditHeader(
                 p, [](VhdDynamicHeader& h) { h.TableOffset = 2048; }, true);
         },
         CCodeException::IncorrectImageError, std::string(kIncorrect) + "Checksum might be modified. "},
        {"header cookie", [](const std::string& p) { EditHeader(p, [](VhdDynamicHeader& h) { h.Cookie[2] = 'S'; }); },
         CCodeException::IncorrectImageError, kIncorrect},
        {"Data Offset past the end",
         [](const std::string& p) { EditFooter(p, [](VhdFooter& f) { f.DataOffset = 1ull << 40; }); },
         CCodeException::IncorrectImageError,
         std::string(kIncorrect) + "Data Offset lies beyond the end of the file. "},
        {"Table Offset past the end",
         [](const std::string& p) { EditHeader(p, [](VhdDynamicHeader& h) { h.TableOffset = ~0ull - 100; }); },
         CCodeException::IncorrectImageError,
         std::string(kIncorrect) + "Block allocation table lies beyond the end of the file. "},
        {"table larger than the file",
         [](const std::string& p) { EditHeader(p, [](VhdDynamicHeader& h) { h.MaxTableEntries = 0xFFFFFFF0; }); },
         CCodeException::IncorrectImageError,
         std::string(kIncorrect) + "Block allocation table lies beyond the end of the file. "},
        // Blocks larger than 512 KiB are read only from images that are neither compressed nor encrypted.
        {"block size 2 MiB in a compressed image",
         [](const std::string& p) { EditHeader(p, [](VhdDynamicHeader& h) { h.BlockSize = 2097152; }); },
         CCodeException::IncorrectImageError,
         std::string(kIncorrect) + "Block size 2097152 is not supported for a compressed or encrypted image. "},
        {"table too small for the disk",
         [](const std::string& p) { EditHeader(p, [](VhdDynamicHeader& h) { h.MaxTableEntries = 3; }); },
         CCodeException::IncorrectImageError,
         std::string(kIncorrect) + "Max Table Entries does not cover Current Size. "},
        {"missing file", [](const std::string& p) { std::filesystem::remove(p); }, CCodeException::CreateFileError,
         "Error : _CreateFile returned invalid handle- Failed file path."},
    };
    // Every case checks three things: the error kind, the message head and that the refused Open
    // leaves the object closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string image = SmallImage(folder);
        c.damage(image);
        CVHDFile file;
        try {
            file.Open(Utf8ToWide(image), true);
            // ADD_FAILURE, unlike FAIL, does not return from the test, so one case that opens does
            // not hide the cases after it.
            ADD_FAILURE() << "opened";
        } catch (const CCodeException& e) {
            EXPECT_EQ(e.Code, c.code);
            EXPECT_EQ(MessageHead(e.Message), c.message);
            EXPECT_FALSE(file.IsOpen());
        }
    }
}

namespace {

// 1536 bytes are 3 sectors of 512, so block 3 exists but holds only 3 sectors of the disk; the
// last-block cases turn on this, with 1535 bytes short and 1536 exactly enough.
constexpr std::uint64_t kChainDiskSize = 3 * kVhdBlockSize + 1536;  // the disk ends 3 sectors into block 3

// A base image and a differencing file that replaces blocks 0 and 1 whole and the 3 sectors of block 3; block 2
// is zero and stored nowhere.
struct DamageFixture {
    TempDir folder;
    // Must stay declared before disk, since disk is copied from it during member initialisation;
    // the constructor edits only disk, so base stays the older version.
    Bytes base = PatternDisk(kChainDiskSize, 41);
    Bytes disk = base;
    // Filled in chain order, differencing file first and base second, which is the index the
    // cases' file field uses: 0 for the differencing file, 1 for the base.
    std::vector<std::string> images;

    // fixedBase changes only the base image's options; the differencing file is always written
    // with the case's options as given.
    DamageFixture(const ImageWriterOptions& options, bool fixedBase) {
        // Every sector of blocks 0 and 1 changes, and they compress as well as before (noise alone would be
        // stored uncompressed).
        std::for_each(disk.begin(), disk.begin() + 2 * kVhdBlockSize, [](std::uint8_t& b) { b ^= 0x5A; });
        // Sector 3 * 1024 is the first sector of block 3, and 3 sectors are all that block 3 holds
        // of the disk.
        OverwriteSectors(disk, 3 * 1024, 3, 43);
        WriteFile(folder.File("v0.raw"), base);
        WriteFile(folder.File("v1.raw"), disk);
        ImageWriterOptions baseOptions = options;
        baseOptions.FixedBase = fixedBase;
        WriteFullImage(folder.File("v0.raw"), folder.File("Disk0.vhd"), baseOptions);
        WriteDifferencingImage(folder.File("v0.raw"), folder.File("v1.raw"), folder.File("Disk0.vhd"),
                               folder.File("Disk0_1.vhd"), options);
        images = {folder.File("Disk0_1.vhd"), folder.File("Disk0.vhd")};
    }
};

// Writes a table entry as a 4-byte big-endian sector number at kVhdTableOffset + 4 * block, most
// significant byte first; for example sector 0x00012345 becomes 00 01 23 45.
void SetTableEntry(const std::string& image, std::uint32_t block, std::uint32_t sector) {
    PatchBytes(image, kVhdTableOffset + 4ull * block,
               {static_cast<std::uint8_t>(sector >> 24), static_cast<std::uint8_t>(sector >> 16),
                static_cast<std::uint8_t>(sector >> 8), static_cast<std::uint8_t>(sector)});
}

// Replaces the stored record of `block` with a zlib record of the first `bytes` bytes of `disk`'s block.
void StoreZlibRecord(const std::string& image, std::uint32_t block, const Bytes& disk, std::size_t bytes) {
    // compressBound gives the worst-case size for the buffer; compress then lowers size to the
    // real length, which goes little-endian into the 4-byte prefix ahead of the payload.
    uLongf size = compressBound(bytes);
    Bytes record(4 + size);
    // Only the first `bytes` bytes of the block are compressed, so the record decompresses to less
    // than a whole block. ASSERT_EQ in a void helper only returns from it on failure.
    ASSERT_EQ(compress(record.data() + 4, &size, disk.data() + std::uint64_t{block} * kVhdBlockSize, bytes), Z_OK);
    record.resize(4 + size);
    StoreLe32(record.data(), static_cast<std::uint32_t>(size));
    PatchBytes(image, StoredBlockOffset(image, block), record);
}

// Cuts the file at `length` and puts its footer back behind the cut, as a copy that lost its end would be
// repaired by a tool that only rewrites the footer.
void TruncateKeepingFooter(const std::string& image, std::uint64_t length) {
    // Keeps bytes [0, length) and appends the old last kVhdFooterSize bytes, so Open still finds a
    // valid footer while any stored data past the cut is gone.
    const Bytes bytes = ReadFile(image);
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    cut.insert(cut.end(), bytes.end() - kVhdFooterSize, bytes.end());
    WriteFile(image, cut);
}

}  // namespace

// A block whose data is lost raises ReadFileError naming the block and its file, never zeros and never the
// parent's older data; salvage reads it as zeros and records it. The disk's last block may decompress to no more
// than the disk holds.
TEST(ImageErrors, DamagedBlocksRaiseOrAreSalvagedAsZeros) {
    struct Case {
        const char* name;
        ImageWriterOptions options;
        bool fixedBase;
        std::function<void(const DamageFixture&)> damage;
        // The block number expected both in the error text and in the salvage record.
        std::uint32_t block;
        std::size_t file;  // the damaged file's chain index
        const char* what;  // the text after "Block N of FILE"; null: the disk reads back whole
    };
    // The same texts are expected whichever compression is used: " does not decompress." for a bad
    // payload, " lies past the end of the file." for data outside the file.
    const ImageWriterOptions zlib = WriterOptions(0, 0, 6);
    const ImageWriterOptions lz4 = WriterOptions(0, kVhdCompressionKindLz4, 1);
    const ImageWriterOptions plain = WriterOptions(0, 0, 0);
    const Case cases[] = {
        {"zlib payload garbled", zlib, false,
         [](const DamageFixture& f) {
             // Skipping the 4-byte length word leaves the record's size intact, so the failure is
             // in decompression and not in where the record lies.
             PatchBytes(f.images[0], StoredBlockOffset(f.images[0], 0) + 4, Bytes(16, 0xEE));
         },
         0, 0, " does not decompress."},
        {"LZ4 payload garbled", lz4, false,
         [](const DamageFixture& f) {
             PatchBytes(f.images[0], StoredBlockOffset(f.images[0], 1) + 4, Bytes(64, 0xEE));
         },
         1, 0, " does not decompress."},
        {"payload short of a block", zlib, false,
         [](const DamageFixture& f) { StoreZlibRecord(f.images[0], 1, f.disk, 1000); }, 1, 0, " does not decompress."},
        {"last block short of the disk", zlib, false,
         [](const DamageFixture& f) { StoreZlibRecord(f.images[0], 3, f.disk, 1535); }, 3, 0, " does not decompress."},
        {"last block holding just the disk's end", zlib, false,
         [](const DamageFixture& f) { StoreZlibRecord(f.images[0], 3, f.disk, 1536); }, 3, 0, nullptr},
        {"length word past the end of the file", zlib, false,
         [](const DamageFixture& f) {
             // Read little-endian, as StoreZlibRecord writes it, these bytes give a length of
             // 0x0FFFFFF0 bytes, far larger than this small file.
             PatchBytes(f.images[0], StoredBlockOffset(f.images[0], 1), {0xF0, 0xFF, 0xFF, 0x0F});
         },
         1, 0, " lies past the end of the file."},
        {"table entry past the end of the file", plain, false,
         [](const DamageFixture& f) {
             // The file's size in sectors plus 8 starts block 1 eight sectors past the end of the
             // file.
             SetTableEntry(f.images[0], 1, static_cast<std::uint32_t>(ReadFile(f.images[0]).size() / 512 + 8));
         },
         1, 0, " lies past the end of the file."},
        {"plain data past the end of the file", plain, false,
         [](const DamageFixture& f) {
             // Four sectors before the end, block 0 starts inside the file, yet its plain data
             // runs past the end; the check has to cover the block's whole extent, not only its
             // start.
             SetTableEntry(f.images[0], 0, static_cast<std::uint32_t>(ReadFile(f.images[0]).size() / 512 - 4));
         },
         0, 0, " lies past the end of the file."},
        {"truncated differencing file", lz4, false,
         [](const DamageFixture& f) { TruncateKeepingFooter(f.images[0], StoredBlockOffset(f.images[0], 3) + 2); }, 3,
         0, " lies past the end of the file."},
        {"truncated fixed base", plain, true,
         [](const DamageFixture& f) { TruncateKeepingFooter(f.images[1], 2 * kVhdBlockSize + 4096); }, 2, 1,
         " lies past the end of the file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DamageFixture fixture(c.options, c.fixedBase);
        c.damage(fixture);
        // A null text means the damage must be tolerated and the whole disk read back unchanged.
        if (c.what == nullptr) {
            EXPECT_TRUE(ReadWholeDisk(fixture.images[0], nullptr) == fixture.disk);
            continue;
        }
        const std::string text = "Block " + std::to_string(c.block) + " of " + fixture.images[c.file] + c.what;
        // Without salvage, the first damaged block aborts the read with ReadFileError and the
        // exact text built above.
        ExpectCodeException([&] { ReadWholeDisk(fixture.images[0], nullptr); }, CCodeException::ReadFileError, text);

        CVHDFile image;
        // With salvage on, the same chain opens and reads; the damaged block comes back as zeros
        // instead of raising.
        image.SetSalvage(true);
        ASSERT_TRUE(image.Open(Utf8ToWide(fixture.images[0]), true));
        Bytes disk(kChainDiskSize);
        std::size_t got = 0;
        // The last read starts at block 3 and asks for half a block, but only 1536 bytes remain
        // there; reads are clipped at Current Size, so got is 1536 and nothing past the buffer is
        // written.
        for (std::uint64_t at = 0; at < disk.size(); at += kVhdBlockSize / 2) {
            image.Read(disk.data() + at, at, kVhdBlockSize / 2, got);  // each block read twice, recorded once
        }
        Bytes expected = fixture.disk;
        const std::uint64_t start = std::uint64_t{c.block} * kVhdBlockSize;
        // Zeroes the damaged block in the expected disk, stopping at kChainDiskSize, so block 3
        // clears only its 1536 bytes.
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(start),
                  expected.begin() + static_cast<std::ptrdiff_t>(std::min(start + kVhdBlockSize, kChainDiskSize)), 0);
        EXPECT_TRUE(disk == expected);
        // Each block is read twice by the half-block loop, yet exactly one record must be kept.
        ASSERT_EQ(image.DamagedBlocks().size(), 1u);
        EXPECT_EQ(image.DamagedBlocks()[0].File, fixture.images[c.file]);
        EXPECT_EQ(image.DamagedBlocks()[0].Block, c.block);
        EXPECT_EQ(image.DamagedBlocks()[0].Text, text);
    }
}

TEST(ImageErrors, ImagesMustBeRegularFiles) {
    TempDir folder;
    const std::string fifo = folder.File("fifo.vhd");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir(folder.File("folder.vhd").c_str(), 0700);
    // A FIFO, a directory and a character device are each refused, both read-only and writable,
    // with the same kind and text naming the path.
    for (const std::string& path : {fifo, folder.File("folder.vhd"), std::string("/dev/null")}) {
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(path + (readOnly ? " read-only" : " writable"));
            CVHDFile image;
            ExpectCodeException([&] { image.Open(Utf8ToWide(path), readOnly); }, CCodeException::CreateFileError,
                                "Error : Exception occured CreateFileError. " + path + " is not a regular file. ");
        }
    }
    // A parent found at a FIFO is refused the same way.
    const std::string image = SmallImage(folder);
    WriteFile(folder.File("v1.raw"), PatternDisk(4 * kVhdBlockSize, 12));
    WriteDifferencingImage(folder.File("v.raw"), folder.File("v1.raw"), image, folder.File("Disk0_1.vhd"),
                           WriterOptions(0, 0, 0));
    // Putting a FIFO where the base was checks the parent lookup as well, not only the file passed
    // to Open.
    std::filesystem::remove(image);
    ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
    CVHDFile chain;
    ExpectCodeException([&] { chain.Open(Utf8ToWide(folder.File("Disk0_1.vhd")), true); },
                        CCodeException::CreateFileError,
                        "Error : Exception occured CreateFileError. " + image + " is not a regular file. ");
}

TEST(ImageErrors, BlockLookupsAndClosedChainsRaiseTheirKinds) {
    TempDir folder;
    const std::string image = SmallImage(folder);
    CVHDFile file;
    ASSERT_TRUE(file.Open(Utf8ToWide(image), true));
    Bytes block(kVhdBlockSize);
    std::size_t got = 0;
    Bytes data(file.BlockBufferSize());
    Bytes bitmap(512);
    // Block 4 lies past the four table entries (blocks 0 to 3) of this image, so the lookup is
    // refused as an invalid argument.
    ExpectCodeException([&] { file.ReadBlock(4, data.data(), bitmap.data(), 0); },
                        CCodeException::InvalidArgumentsError, "Error : Exception occured InvalidArgumentsError. ");
    // A single-file image has only chain index 0; asking for index 1 raises IncorrectStateError, a
    // different kind from the out-of-range block.
    ExpectCodeException(
        [&] { file.ReadBlock(0, data.data(), bitmap.data(), 1); }, CCodeException::IncorrectStateError,
        "Error : Exception occured IncorrectStateError. Incremental file might be corrupted or missing. ");
    // After Close both Read and Write raise IncorrectStateError; their expected texts differ, and
    // Write's is matched without the "Error : " head.
    file.Close();
    ExpectCodeException([&] { file.Read(block.data(), 0, 512, got); }, CCodeException::IncorrectStateError,
                        "Error : IncorrectState Error. Image has been corrupted or missing. ");
    ExpectCodeException([&] { file.Write(block.data(), 0, 512, got); }, CCodeException::IncorrectStateError,
                        "Exception occured IncorrectStateError. ");
}
