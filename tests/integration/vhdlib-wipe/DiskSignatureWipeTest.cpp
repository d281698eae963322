// Signature wiping and range zeroing on real loop disks, checked with the real tools (blkid, wipefs, sfdisk).

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "integration/vhdlib/LoopDiskFixtures.h"
#include "vhdlib/DiskSignatureWipe.h"

namespace {

using namespace disktest;

// Fills loop-backed disk images with seeded random bytes, prepares them with partition tables,
// file systems or swap through shell commands, and checks that WipeDiskSignatures leaves nothing
// that wipefs or blkid recognises, including the backup GPT header in the last sector. A second
// test runs ZeroDeviceRange over a loop device and over a plain file, and compares the whole
// content with a copy zeroed over the same ranges.
constexpr std::uint64_t kDiskSize = 64 * MiB;

// The fixed seed 7 makes every call return the same bytes, so the device pass and the file pass of
// the range test start from identical content.
std::vector<char> RandomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::vector<char> bytes(size);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct Preparation {
    const char* Name;
    // Each command runs through sh -c in the given order with its output discarded, and must exit
    // 0.
    std::vector<std::string> Commands;  // run with the loop disk's node appended
};

// Lets gtest print a case by its Name in failure messages.
void PrintTo(const Preparation& preparation, std::ostream* out) {
    *out << preparation.Name;
}

class DiskSignatureWipeTest : public ::testing::TestWithParam<Preparation> {
protected:
    void SetUp() override { RequireTools({"sfdisk", "wipefs", "blkid", "mkfs.ext4", "mkswap"}); }
    TempDir dir_;
};

TEST_P(DiskSignatureWipeTest, LeavesNothingThatWipefsFinds) {
    const std::string file = dir_ / "disk.img";
    WriteFile(file, RandomBytes(kDiskSize));
    LoopDisk disk(file);
    for (const std::string& command : GetParam().Commands) {
        ASSERT_EQ(RunProgram({"sh", "-c", command + " " + disk.Node() + " >/dev/null 2>&1"}), 0) << command;
    }
    std::string before;
    RunProgram({"wipefs", "--no-act", "--noheadings", disk.Node()}, &before);
    // A non-empty listing here proves the preparation wrote a signature, so an empty listing after
    // the wipe shows that something was actually removed.
    ASSERT_FALSE(before.empty()) << "the preparation left no signature";

    const int fd = ::open(disk.Node().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_TRUE(WipeDiskSignatures(fd, error)) << error;
    ::close(fd);

    std::string after;
    RunProgram({"wipefs", "--no-act", "--noheadings", disk.Node()}, &after);
    EXPECT_EQ(after, "") << "still found after the wipe:\n" << after;
    // blkid -p exits non-zero when its probe finds no known signature.
    EXPECT_NE(RunProgram({"blkid", "-p", disk.Node()}), 0) << "blkid still recognises the disk";
    // The backup GPT header in the last sector is gone too.
    const std::vector<char> bytes = ReadFile(disk.Node());
    // The first 8 bytes of the last sector hold the GPT header's signature.
    EXPECT_EQ(std::string(bytes.end() - 512, bytes.end() - 504).find("EFI PART"), std::string::npos);
}

// Ext4UnderMbr passes --wipe never to sfdisk so the ext4 signature survives beside the new MBR,
// and the wipe must remove both.
INSTANTIATE_TEST_SUITE_P(Targets, DiskSignatureWipeTest,
                         ::testing::Values(Preparation{"Gpt", {"echo 'label: gpt\n,32M\n,' | sfdisk -q"}},
                                           Preparation{"Mbr", {"echo 'label: dos\n,32M,7\n' | sfdisk -q"}},
                                           Preparation{"Ext4", {"mkfs.ext4 -q -F"}}, Preparation{"Swap", {"mkswap"}},
                                           Preparation{"Ext4UnderMbr",
                                                       {"mkfs.ext4 -q -F",
                                                        "echo 'label: dos\n,32M,7\n' | sfdisk -q --wipe never"}}),
                         [](const ::testing::TestParamInfo<Preparation>& info) { return info.param.Name; });

TEST(ZeroDeviceRangeTest, ZeroesExactlyTheRangeOnDevicesAndFiles) {
    RequireTools({"losetup"});
    TempDir dir;
    const std::vector<char> original = RandomBytes(8 * MiB);
    // Unaligned at both ends, aligned, and one shorter than a sector.
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{1000, 3 * MiB + 7}, {MiB, 2 * MiB}, {7 * MiB + 3, 100}};
    for (const bool onDevice : {true, false}) {
        const std::string file = dir / (onDevice ? "device.img" : "file.img");
        WriteFile(file, original);
        // The loop device is attached only for the device pass, and is detached when the loop body
        // ends.
        std::optional<LoopDisk> disk;
        if (onDevice) {
            disk.emplace(file);
        }
        const std::string target = onDevice ? disk->Node() : file;
        const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<char> expected = original;
        // Zeroing is cumulative. For example, the third range, from 7 MiB + 3 for 100 bytes, ends
        // at 7 MiB + 103, inside the single sector that starts at 7 MiB.
        for (const auto& [offset, length] : ranges) {
            std::string error;
            EXPECT_TRUE(ZeroDeviceRange(fd, offset, length, error)) << error;
            std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(offset), length, 0);
        }
        ::close(fd);
        EXPECT_TRUE(ReadFile(target) == expected) << (onDevice ? "device" : "file");
    }
}

}  // namespace
