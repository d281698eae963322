// resurgo-cli --verify after restore-vhd and vhd-cat, and resurgo-cli verify: the target read back equals the image,
// and one changed byte between the write and the read-back (the test build's hook, or dd) names its block, exit 4.

#include <gtest/gtest.h>

#include <cstdlib>

#include "LoopDiskFixtures.h"

namespace disktest {
namespace {

constexpr std::uint64_t kBlock = 512 * 1024;

// Sets RESURGO_TEST_CHANGE_TARGET_AT for the programs started while it lives: the cli of a test build changes
// that byte of its target after writing and before reading back.
class TargetChange {
public:
    explicit TargetChange(std::optional<std::uint64_t> offset) {
        if (offset) {
            ::setenv("RESURGO_TEST_CHANGE_TARGET_AT", std::to_string(*offset).c_str(), 1);
        }
    }
    ~TargetChange() { ::unsetenv("RESURGO_TEST_CHANGE_TARGET_AT"); }
};

// The line naming block `block` of a target, as the cli reports a difference.
std::string BlockLine(std::uint64_t block, std::uint64_t firstDifference) {
    return "block " + std::to_string(block) + ": bytes " + std::to_string(block * kBlock) + " to " +
           std::to_string((block + 1) * kBlock - 1) + ", first difference at byte " + std::to_string(firstDifference);
}

class CliVerifyTest : public SourceDiskTest {};

TEST_F(CliVerifyTest, VerifyAfterWritingPassesAndNamesABlockChangedBeforeTheReadBack) {
    // Byte 1 MiB + 1080 lies in the partition's ext4 superblock, which every image holds.
    constexpr std::uint64_t kSuperblockByte = SourceDisk::kPartitionOffset + 1080;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // the target follows
        enum { Disk, File } target;          // a blank loop disk, a new file
        std::uint64_t changedByte;           // on the target
    };
    const Case cases[] = {
        {"whole disk from the encrypted chain",
         {"restore-vhd", source_->EncryptedImage, "--password-file", source_->PasswordFile, "--verify", "--target"},
         Case::Disk,
         kSuperblockByte},
        {"vhd-cat into a file", {"vhd-cat", source_->PlainImage, "--verify", "-o"}, Case::File, kSuperblockByte},
    };
    for (const Case& c : cases) {
        for (const bool change : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (change ? ", a byte changed before the read-back" : ""));
            const std::string targetFile = *dir_ / "verify-target.raw";
            fs::remove(targetFile);
            std::optional<LoopDisk> loop;
            if (c.target == Case::Disk) {
                MakeBlankFile(targetFile, SourceDisk::kSize);
                loop.emplace(targetFile);
            }
            std::vector<std::string> argv = {Tool("resurgo-cli")};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            argv.push_back(loop ? loop->Node() : targetFile);
            std::string output;
            const TargetChange hook(change ? std::optional<std::uint64_t>(c.changedByte) : std::nullopt);
            const int status = RunProgram(argv, &output, "", true);
            if (!change) {
                EXPECT_EQ(status, 0) << output;
                EXPECT_NE(output.find("verified"), std::string::npos) << output;
                continue;
            }
            EXPECT_EQ(status, 4) << output;
            EXPECT_NE(output.find("1 block(s) differ"), std::string::npos) << output;
            EXPECT_NE(output.find(BlockLine(c.changedByte / kBlock, c.changedByte)), std::string::npos) << output;
        }
    }
}

TEST_F(CliVerifyTest, VerifyFindsWhatDdChangedOnTheTarget) {
    const std::string targetFile = *dir_ / "dd-target.raw";
    MakeBlankFile(targetFile, SourceDisk::kSize);
    LoopDisk target(targetFile);
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", target.Node()}), 0);
    const auto verify = [&](const std::vector<std::string>& options, std::string& output) {
        std::vector<std::string> argv = {Tool("resurgo-cli"), "verify", source_->PlainImage, "--target", target.Node()};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunProgram(argv, &output, "", true);
    };
    std::string output;
    EXPECT_EQ(verify({}, output), 0) << output;

    // A sector in the partition's first block, and one in a range the image does not hold (past the partition's
    // end), which counts only when the restore zeroed such ranges.
    constexpr std::uint64_t kChangedSector = SourceDisk::kPartitionOffset / 512 + 4;
    constexpr std::uint64_t kFreeSector = 40 * MiB / 512;
    const std::string pattern = *dir_ / "pattern";
    WriteFile(pattern, std::string(512, '\xa5'));
    for (const std::uint64_t sector : {kChangedSector, kFreeSector}) {
        ASSERT_EQ(RunProgram({"dd", "if=" + pattern, "of=" + target.Node(), "bs=512", "seek=" + std::to_string(sector),
                              "conv=notrunc,fsync", "status=none"}),
                  0);
    }
    EXPECT_EQ(verify({}, output), 4) << output;
    EXPECT_NE(output.find("1 block(s) differ"), std::string::npos) << output;
    EXPECT_NE(output.find(BlockLine(2, kChangedSector * 512)), std::string::npos) << output;
    EXPECT_EQ(verify({"--zero-unallocated"}, output), 4) << output;
    EXPECT_NE(output.find("2 block(s) differ"), std::string::npos) << output;
    EXPECT_NE(output.find(BlockLine(80, kFreeSector * 512)), std::string::npos) << output;
    // The partition's range alone, compared with the volume from its first byte.
    const std::string range =
        std::to_string(SourceDisk::kPartitionOffset) + ":" + std::to_string(SourceDisk::kPartitionLength);
    std::optional<LoopMapping> volume = MapPartition(target.Node(), 1);
    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "verify", source_->PlainImage, "--target", volume->Node(), "--partition",
                          range},
                         &output, "", true),
              4)
        << output;
    EXPECT_NE(output.find(BlockLine(0, 2048)), std::string::npos) << output;
    EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "verify", source_->PlainImage, "--target", *dir_ / "absent"}), 1);
}

}  // namespace
}  // namespace disktest
