// Every failure a file can provoke, one field corrupted at a time on a small valid image: the error kind and
// the system's text.

#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFixtures.h"
#include "vhdlib/BigEndian.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/PathText.h"

namespace {

// A compressed (zlib) dynamic image of 2 MiB with blocks 0, 1 and 3 stored.
std::string SmallImage(const TempDir& folder) {
    WriteFile(folder.File("v.raw"), PatternDisk(4 * kVhdBlockSize, 11));
    const std::string image = folder.File("Disk0.vhd");
    WriteFullImage(folder.File("v.raw"), image, WriterOptions(0, 0, 6));
    return image;
}

}  // namespace

TEST(ImageErrors, EachDefectGivesItsKindAndText) {
    constexpr const char* kIncorrect = "Error : Exception occured IncorrectImageError. ";
    struct Case {
        const char* name;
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
        {"table too small for the disk",
         [](const std::string& p) { EditHeader(p, [](VhdDynamicHeader& h) { h.MaxTableEntries = 3; }); },
         CCodeException::IncorrectImageError,
         std::string(kIncorrect) + "Max Table Entries does not cover Current Size. "},
        {"missing file", [](const std::string& p) { std::filesystem::remove(p); }, CCodeException::CreateFileError,
         "Error : _CreateFile returned invalid handle- Failed file path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string image = SmallImage(folder);
        c.damage(image);
        CVHDFile file;
        try {
            file.Open(Utf8ToWide(image), true);
            ADD_FAILURE() << "opened";
        } catch (const CCodeException& e) {
            EXPECT_EQ(e.Code, c.code);
            EXPECT_EQ(MessageHead(e.Message), c.message);
            EXPECT_FALSE(file.IsOpen());
        }
    }
}

TEST(ImageErrors, BlockDefectsShowWhenTheBlockIsRead) {
    TempDir folder;
    const std::string image = SmallImage(folder);
    const Bytes expected = PatternDisk(4 * kVhdBlockSize, 11);
    // Block 0's payload no longer decompresses: it reads as zeros, nothing is raised.
    PatchBytes(image, StoredBlockOffset(image, 0) + 4, Bytes(16, 0xEE));
    // Block 1's length word claims more than its stored record.
    PatchBytes(image, StoredBlockOffset(image, 1), {0xF0, 0xFF, 0xFF, 0x7F});

    CVHDFile file;
    ASSERT_TRUE(file.Open(Utf8ToWide(image), true));
    Bytes block(kVhdBlockSize);
    std::size_t got = 0;
    file.Read(block.data(), 0, kVhdBlockSize, got);
    EXPECT_EQ(block, Bytes(kVhdBlockSize, 0));
    file.Read(block.data(), 3 * kVhdBlockSize, kVhdBlockSize, got);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin() + 3 * kVhdBlockSize));

    ExpectCodeException([&] { file.Read(block.data(), kVhdBlockSize, 512, got); }, CCodeException::IncorrectImageError,
                        "Error : Exception occured IncorrectImageError. Compressed length exceeds the stored block. ");
    Bytes data(file.BlockBufferSize());
    Bytes bitmap(512);
    ExpectCodeException([&] { file.ReadBlock(4, data.data(), bitmap.data(), 0); },
                        CCodeException::InvalidArgumentsError, "Error : Exception occured InvalidArgumentsError. ");
    ExpectCodeException(
        [&] { file.ReadBlock(0, data.data(), bitmap.data(), 1); }, CCodeException::IncorrectStateError,
        "Error : Exception occured IncorrectStateError. Incremental file might be corrupted or missing. ");
    file.Close();
    ExpectCodeException([&] { file.Read(block.data(), 0, 512, got); }, CCodeException::IncorrectStateError,
                        "Error : IncorrectState Error. Image has been corrupted or missing. ");
    ExpectCodeException([&] { file.Write(block.data(), 0, 512, got); }, CCodeException::IncorrectStateError,
                        "Exception occured IncorrectStateError. ");
}
