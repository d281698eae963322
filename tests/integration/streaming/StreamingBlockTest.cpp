// Streamed restores through `resurgo-cli stream-restore` from resurgo-backup-server over loopback onto loop
// devices, for blocks that do not carry what their header announces, for disk data that looks like the end of
// the stream, and for targets whose unallocated ranges are zeroed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DiskImageSource.h"
#include "StreamingFixture.h"

namespace {

using namespace streaming_test;

// A server that goes silent ends a test in seconds instead of the production 300.
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", "4", 1), true);

// The same code goes into the server's configuration and into the client's code file, so the two
// sides always carry a matching code.
constexpr const char* kCode = "CODE-51b0";
// 2^19 = 524288 bytes (512 KiB). Block i covers bytes i*kBlock up to (i+1)*kBlock, so a 64 MiB
// target holds 128 blocks, numbered 0 to 127.
constexpr std::size_t kBlock = std::size_t{1} << 19;

// Builds the server's configuration text. Every test passes a block type of "plain" or "6", and
// only the end-of-data test changes the build number, to 0.
std::string Config(const std::string& blockType, int buildNumber = 912) {
    return std::string("auth-code = ") + kCode + "\nbuild-number = " + std::to_string(buildNumber) +
           "\nblock-type = " + blockType + "\nstream-password = granite-7\n";
}

// status is resurgo-cli's exit status as RunProgram reports it, -1 when it did not exit normally.
// output is the console log followed by BMRestore.LOG, so failure messages show both.
struct CliRun {
    int status;
    std::string output;
};

// Restores disk 0 of the first restore point onto `target` with resurgo-cli.
CliRun StreamRestore(const ServerProcess& server, const std::string& target,
                     const std::vector<std::string>& options = {}) {
    // Each run gets a fresh directory. The command changes into it so that the relative "code"
    // path resolves there, and BMRestore.LOG is read back from it afterwards.
    const TempDir work;
    std::ofstream(work.Path() / "code") << kCode << "\n";
    // exec replaces the shell, so the status RunProgram waits for is resurgo-cli's own and not the
    // shell's.
    std::string command = "cd '" + work.Path().string() + "' && exec '" + Binary("resurgo-cli") +
                          "' stream-restore --server 127.0.0.1:" + server.Port() +
                          " --restore-point 0 --disk 0 --target " + target + " --code-file code";
    // Each option is appended unquoted, so the shell splits any option that contains a space.
    for (const std::string& option : options) {
        command += " " + option;
    }
    // Standard output and error both go to cli.log.
    const int status = RunProgram({"sh", "-c", command}, work / "cli.log");
    return CliRun{status, ReadFile(work / "cli.log") + ReadFile(work / "BMRestore.LOG")};
}

// The 512 KiB blocks of a device or image file.
std::vector<std::string> Blocks(const std::string& path) {
    const std::string bytes = ReadFile(path);
    std::vector<std::string> blocks;
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        blocks.push_back(bytes.substr(at, kBlock));
    }
    return blocks;
}

// An empty string counts as all zero.
bool AllZero(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; });
}

// One source disk and its backup set are built once and shared by every test in the suite, because
// building them runs sfdisk, mkfs.ext4 and the image writer.
class StreamingBlockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = std::make_unique<SourceDisk>();
        // The tests treat the first entries of allocated_ as the first blocks the server sends.
        // For example, the damaged-block test expects only allocated_[0] and allocated_[1] on the
        // disk.
        allocated_ =
            DiskImageSource((source_->Root() / "2026-12-01 03-00" / "Disk0.vhd").string(), "").AllocatedBlocks();
    }
    static void TearDownTestSuite() { source_.reset(); }

    static std::unique_ptr<SourceDisk> source_;
    static std::vector<std::int64_t> allocated_;
};

std::unique_ptr<SourceDisk> StreamingBlockTest::source_;
std::vector<std::int64_t> StreamingBlockTest::allocated_;

TEST_F(StreamingBlockTest, ADamagedBlockFailsTheRestoreBeforeItIsWritten) {
    struct Case {
        std::string name;
        std::string type;
        std::vector<std::string> fault;  // every one hits the third block the server sends
    };
    // The wrapping number is 2^45 + 3. Shifted left by 19 bits to get a byte offset, 2^45 * 2^19
    // is 2^64, which drops out of 64 bits and leaves 3 * 524288, the offset of block 3. 2^31 is
    // one past the largest signed 32-bit value. 128 is one past the last block of the 64 MiB
    // target.
    const Case cases[] = {
        {"a plain payload cut short", "plain", {"--short-payload", "2"}},
        {"a type-6 payload cut short", "6", {"--short-payload", "2"}},
        {"a compressed block that inflates to 8 MiB", "plain", {"--inflate-block", "2"}},
        {"a block number that wraps onto block 3 when shifted",
         "6",
         {"--renumber-block", "2:" + std::to_string((std::int64_t{1} << 45) + 3)}},
        {"a negative block number", "6", {"--renumber-block", "2:-1"}},
        {"a block number of 2^31", "6", {"--renumber-block", "2:2147483648"}},
        {"a block past the target's end", "6", {"--renumber-block", "2:128"}},
    };
    // The fault hits the third block sent, so at least three allocated blocks must exist.
    ASSERT_GE(allocated_.size(), 3u);
    const std::set<std::int64_t> writtenBefore = {allocated_[0], allocated_[1]};
    const std::vector<std::string> source = Blocks(source_->Image());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerProcess server(source_->Root(), Config(c.type), c.fault);
        // The target starts zero-filled, so any non-zero block other than the first two shows a
        // write the client should not have made.
        const LoopDisk target(64 << 20);
        const CliRun run = StreamRestore(server, target.Device());
        // Every fault must end the restore with status 1.
        EXPECT_EQ(run.status, 1) << run.output;
        // The two blocks before the damaged one are on the disk; nothing else was written.
        const std::vector<std::string> restored = Blocks(target.Device());
        // Both the source image and the target are 64 MiB, so they split into 128 blocks each.
        ASSERT_EQ(restored.size(), source.size());
        for (std::size_t i = 0; i < restored.size(); ++i) {
            if (writtenBefore.count(static_cast<std::int64_t>(i)) != 0) {
                EXPECT_TRUE(restored[i] == source[i]) << "block " << i;
            } else {
                EXPECT_TRUE(AllZero(restored[i])) << "block " << i << " was written";
            }
        }
    }
}

// The server sends the third block with an empty payload. Because the target starts as zeros, that
// block stays zero while every other block matches the image.
TEST_F(StreamingBlockTest, AnEmptyPlainBlockIsWrittenAsNothing) {
    const ServerProcess server(source_->Root(), Config("plain"), {"--empty-block", "2"});
    const LoopDisk target(64 << 20);
    const CliRun run = StreamRestore(server, target.Device());
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> expected = Blocks(source_->Image());
    expected[static_cast<std::size_t>(allocated_[2])] = std::string(kBlock, '\0');
    EXPECT_TRUE(Blocks(target.Device()) == expected);
}

TEST_F(StreamingBlockTest, DiskDataBeginningWithR30IsWrittenLikeAnyOther) {
    // Eight blocks of noise; the second begins with the characters of the end-of-data marker.
    const TempDir dir;
    const auto image = dir.Path() / "disk.img";
    {
        // A fixed seed makes the noise image the same on every run.
        std::mt19937 random(30);
        std::string bytes(8 * kBlock, '\0');
        std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random()); });
        // Overwrites bytes 524288 to 524290, the start of block 1, with the marker's three
        // characters.
        bytes.replace(kBlock, 3, "R30");
        std::ofstream(image, std::ios::binary) << bytes;
    }
    // The served root holds one restore-point folder, "point", which the writer fills.
    std::filesystem::create_directories(dir.Path() / "sets" / "point");
    ASSERT_EQ(
        RunProgram({Binary("resurgo-image-writer"), "--out", (dir.Path() / "sets" / "point").string(), image.string()}),
        0);
    // Build 912 is the default. Build 0 repeats the same restore with the server configured for
    // build number 0.
    for (const int build : {912, 0}) {
        SCOPED_TRACE("build number " + std::to_string(build));
        const ServerProcess server(dir.Path() / "sets", Config("plain", build));
        // The target is exactly as large as the image, so Holds compares the whole device with the
        // whole file.
        const LoopDisk target(8 * kBlock);
        const CliRun run = StreamRestore(server, target.Device());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(target.Holds(image));
    }
}

TEST_F(StreamingBlockTest, ZeroUnallocatedMakesARandomFilledTargetByteIdentical) {
    struct Case {
        std::string type;
        bool zero;
    };
    for (const Case& c : {Case{"plain", true}, Case{"6", true}, Case{"plain", false}}) {
        SCOPED_TRACE("block type " + c.type + (c.zero ? " with --zero-unallocated" : " by default"));
        const ServerProcess server(source_->Root(), Config(c.type));
        const LoopDisk target(64 << 20);
        // conv=fsync flushes the 64 MiB of random data to the device before the restore starts.
        ASSERT_EQ(RunProgram({"dd", "if=/dev/urandom", "of=" + target.Device(), "bs=1M", "count=64", "conv=fsync",
                              "status=none"}),
                  0);
        const CliRun run =
            StreamRestore(server, target.Device(),
                          c.zero ? std::vector<std::string>{"--zero-unallocated"} : std::vector<std::string>{});
        ASSERT_EQ(run.status, 0) << run.output;
        // By default the ranges no block supplies keep what the target held.
        EXPECT_EQ(target.Holds(source_->Image()), c.zero);
    }
}

// --verify reads the target back and compares it with the digests of the blocks written; a byte changed between
// the write and the read-back (the test build's hook) names its block and exits 4. Ranges the stream does not
// supply count only with --zero-unallocated.
TEST_F(StreamingBlockTest, VerifyPassesOnAGoodRestoreAndNamesAChangedBlock) {
    // The cases below need allocated_[2], so there must be at least three entries.
    ASSERT_GE(allocated_.size(), 3u);
    std::int64_t unallocated = 0;
    // Finds the lowest block number not in allocated_. For example, if allocated_ is {0, 1, 5},
    // then unallocated is 2.
    while (std::find(allocated_.begin(), allocated_.end(), unallocated) != allocated_.end()) {
        ++unallocated;
    }
    struct Case {
        std::string name;
        std::string type;
        std::vector<std::string> options;
        std::int64_t changedBlock;  // -1: none
        int status;
    };
    const Case cases[] = {
        {"good restore, type 6", "6", {"--verify"}, -1, 0},
        {"changed streamed block", "plain", {"--verify"}, allocated_[2], 4},
        {"changed unallocated block, not compared", "plain", {"--verify"}, unallocated, 0},
        {"changed zeroed block", "plain", {"--verify", "--zero-unallocated"}, unallocated, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerProcess server(source_->Root(), Config(c.type));
        const LoopDisk target(64 << 20);
        // Byte 100 inside the changed block. For block 2 that is 2 * 524288 + 100 = 1048676. The
        // value is used only when changedBlock is not negative.
        const std::uint64_t changedByte = static_cast<std::uint64_t>(c.changedBlock) * kBlock + 100;
        if (c.changedBlock >= 0) {
            ::setenv("RESURGO_TEST_CHANGE_TARGET_AT", std::to_string(changedByte).c_str(), 1);
        }
        const CliRun run = StreamRestore(server, target.Device(), c.options);
        ::unsetenv("RESURGO_TEST_CHANGE_TARGET_AT");
        EXPECT_EQ(run.status, c.status) << run.output;
        // A passing run only has to report that it verified. The message checks below apply only
        // to exit status 4.
        if (c.status == 0) {
            EXPECT_NE(run.output.find("verified"), std::string::npos) << run.output;
            continue;
        }
        // The changed block's first byte. For block 2 that is "1048576".
        const std::string blockStart = std::to_string(c.changedBlock * static_cast<std::int64_t>(kBlock));
        EXPECT_NE(run.output.find("1 block(s) differ"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("block " + std::to_string(c.changedBlock) + ": bytes " + blockStart + " to "),
                  std::string::npos)
            << run.output;
    }
}

}  // namespace
