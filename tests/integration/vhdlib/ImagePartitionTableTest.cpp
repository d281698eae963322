/*
 * Builds raw 64 MiB disk files of four kinds: a GPT table, an MBR table with logical partitions,
 * no table, and a whole-disk ext4 filesystem. ProbePartitionTable reads the table of each raw file
 * directly. The image writer then turns each file into an LZ4 VHD chain, and
 * ReadImagePartitionTable on the opened chain must give the same style and partitions. Describe
 * flattens both results into strings, so a mismatch prints every field.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "LoopDiskFixtures.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/ImagePartitionTable.h"
#include "vhdlib/PartitionTableProbe.h"
#include "vhdlib/PathText.h"

namespace disktest {
namespace {

// Gives the style, then each partition as number@offset+length, a colon, the type GUID and MBR
// type run together, and "x" for an extended entry. The GUID, the MBR type and the extended flag
// all take part in the comparison.
std::string Describe(PartitionStyle style, const std::vector<StoragePartition>& partitions) {
    std::string text = style == PartitionStyle::Gpt ? "gpt" : style == PartitionStyle::Mbr ? "dos" : "none";
    for (const StoragePartition& p : partitions) {
        text += " " + std::to_string(p.Number) + "@" + std::to_string(p.Offset) + "+" + std::to_string(p.Length) + ":" +
                p.TypeGuid + std::to_string(p.MbrType) + (p.Extended ? "x" : "");
    }
    return text;
}

// The table read through a chain written by the image writer is the table libblkid reads on the raw disk, logical
// partitions far from the start included.
TEST(ImagePartitionTableTest, TableInsideAnImageIsTheRawDisksTable) {
    // RequireTools asserts inside a helper, which only returns from that helper; the next line is
    // what ends the test.
    RequireTools({"sfdisk", "mkfs.ext4"});
    ASSERT_FALSE(HasFatalFailure());
    TempDir dir;
    // In the gpt script, 122880+8159-1 = 131038 is the last sector before the 33 sectors of the
    // backup GPT of a 131072-sector disk. In the dos script, the extended partition 2
    // (8192..118783) holds logical partitions starting at 10240, 61440 and 104448.
    const struct {
        std::string name;
        std::string script;  // empty: no table
        bool wholeDiskFileSystem;
        PartitionStyle style;
    } cases[] = {
        {"gpt", "label: gpt\nstart=2048, size=4096, type=U\nstart=8192, size=40960, type=L\nstart=122880, size=8159\n",
         false, PartitionStyle::Gpt},
        {"mbr-logical",
         "label: dos\nstart=2048, size=4096, type=7, bootable\nstart=8192, size=110592, type=5\n"
         "start=122880, size=4096, type=83\nstart=126976, size=4096, type=83\n"
         "start=10240, size=20480, type=7\nstart=61440, size=20480, type=83\nstart=104448, size=8192, type=82\n",
         false, PartitionStyle::Mbr},
        {"blank", "", false, PartitionStyle::None},
        {"bare-filesystem", "", true, PartitionStyle::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = dir / (c.name + ".raw");
        if (c.script.empty()) {
            MakeBlankFile(raw, 64 * MiB);
        } else {
            MakeDiskFile(raw, 64 * MiB, c.script);
        }
        // ext4 written over a blank file with no table, so the probe must still report no
        // partition style.
        if (c.wholeDiskFileSystem) {
            ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", raw}), 0);
        }
        // Something in every block, so that the table sectors are not the only stored data.
        FillRange(raw, 40 * MiB, 512, '\x5A');
        std::vector<StoragePartition> expected;
        const int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const PartitionStyle expectedStyle = ProbePartitionTable(fd, expected);
        ::close(fd);
        // Checks the probe itself, so the final comparison cannot pass on two equally wrong
        // results.
        EXPECT_EQ(expectedStyle, c.style);
        if (c.style == PartitionStyle::Mbr) {
            // 4 primary entries (the extended one included) plus 3 logical ones.
            EXPECT_EQ(expected.size(), 7u) << "the raw disk's logical partitions";
        }

        // A folder per case keeps the chains' file names from colliding.
        fs::create_directories(dir / c.name);
        const std::string image = WriteChain(
            {Tool("resurgo-image-writer"), "--out", dir / c.name, "--compression", "lz4", "--no-listing", raw});
        CVHDFile chain;
        ASSERT_TRUE(chain.Open(Utf8ToWide(image), true));
        const ImagePartitionTable table = ReadImagePartitionTable(chain);
        EXPECT_EQ(Describe(table.Style, table.Partitions), Describe(expectedStyle, expected));
    }
}

}  // namespace
}  // namespace disktest
