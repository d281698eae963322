// What the programs do for the operator when something goes wrong or an output needs care: failures that name the
// file and the system's reason, partitions chosen by number, plain outputs of encrypted chains kept private, an
// image writer that neither replaces a chain unasked nor leaves a partial one, a server that checks its folder and
// says when it is reachable from the network.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LoopDiskFixtures.h"

namespace disktest {
namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class ToolSafetyTest : public SourceDiskTest {};

// A failure starts with the file or device concerned and the system's reason, then the library's text.
TEST_F(ToolSafetyTest, FailuresNameTheFileAndTheSystemsReason) {
    // A differencing file whose parent is gone: the parent is what the operator must look for.
    const fs::path broken = *dir_ / "broken";
    fs::create_directories(broken);
    const fs::path chain = fs::path(source_->EncryptedImage).parent_path();
    for (const auto& entry : fs::directory_iterator(chain)) {
        fs::copy_file(entry.path(), broken / entry.path().filename());
    }
    fs::remove(broken / "Disk0.vhd");
    const std::string newest = broken / fs::path(source_->EncryptedImage).filename();
    const std::string missing = *dir_ / "missing.vhd";
    const struct {
        std::vector<std::string> argv;
        std::string start;
    } cases[] = {
        {{"vhd-info", missing}, missing + ": No such file or directory: Error"},
        {{"restore-vhd", missing, "--target", "/dev/null"}, missing + ": No such file or directory: Error"},
        {{"vhd-info", newest, "--password-file", source_->PasswordFile},
         (broken / "Disk0.vhd").string() + ": No such file or directory: Error"},
        {{"vhd-cat", source_->PlainImage, "-o", *dir_ / "no-folder/disk.raw"},
         *dir_ / "no-folder/disk.raw: No such file or directory"},
        {{"merge-vhd", source_->PlainImage, *dir_ / "no-folder/merged.vhd"}, *dir_ / "no-folder/merged.vhd: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{Tool("resurgo-cli")};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        std::string output;
        EXPECT_EQ(RunProgram(argv, &output, "", true), 1);
        EXPECT_EQ(output.rfind(c.start, 0), 0u) << output;
    }
}

// --partition N restores partition N of the image's own table, the same bytes as its OFFSET:LENGTH.
TEST_F(ToolSafetyTest, RestoreVhdTakesAPartitionNumberOfTheImage) {
    const std::string targetFile = *dir_ / "number-target.raw";
    MakeVolumeTargetFile(targetFile);
    LoopDisk target(targetFile);
    const std::string volume = target.Node() + "p1";
    std::string output;
    EXPECT_EQ(
        RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", volume, "--partition", "2"},
                   &output, "", true),
        2);
    EXPECT_NE(output.find("no partition 2"), std::string::npos) << output;
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", volume, "--partition",
                          "1", "--zero-unallocated"}),
              0);
    EXPECT_TRUE(ReadRange(targetFile, 2 * MiB, SourceDisk::kPartitionLength) ==
                ReadRange(source_->Versions.back(), SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength));
}

// The plain outputs of an encrypted chain are private to their owner and said to be unencrypted; those of a plain
// chain keep the usual mode.
TEST_F(ToolSafetyTest, PlainOutputsOfAnEncryptedChainArePrivate) {
    const fs::path out = *dir_ / "private";
    fs::create_directories(out);
    WriteFile(out / "replaced.vhd", "an earlier file, readable by all\n");
    ::chmod((out / "replaced.vhd").c_str(), 0644);
    const struct {
        std::vector<std::string> argv;
        std::vector<std::string> outputs;
    } cases[] = {
        {{"merge-vhd", source_->EncryptedImage, out / "merged.vhd"}, {out / "merged.vhd"}},
        {{"merge-vhd", source_->EncryptedImage, out / "replaced.vhd"}, {out / "replaced.vhd"}},
        {{"export-vmdk", source_->EncryptedImage, out / "disk.vmdk"},
         {out / "disk.vmdk", out / "disk-flat.vmdk"}},  // the descriptor holds no disk data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs[0]);
        std::vector<std::string> argv{Tool("resurgo-cli")};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        argv.insert(argv.end(), {"--password-file", source_->PasswordFile});
        std::string output;
        ASSERT_EQ(RunProgram(argv, &output, "", true), 0) << output;
        EXPECT_NE(output.find(c.outputs[0] + ": the output is not encrypted"), std::string::npos) << output;
        EXPECT_EQ(ModeOf(c.outputs.back()), 0600u) << c.outputs.back();
    }
    std::string output;
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "merge-vhd", source_->PlainImage, out / "plain.vhd"}, &output, "", true),
              0);
    EXPECT_EQ(output.find("not encrypted"), std::string::npos) << output;
    EXPECT_EQ(ModeOf(out / "plain.vhd"), 0644u);
}

TEST(ImageWriterSafetyTest, ReplacesAChainOnlyWithForceAndLeavesNothingWhenItFails) {
    TempDir dir;
    const std::string raw = dir / "v0.raw";
    MakeBlankFile(raw, 4 * MiB);
    FillRange(raw, MiB, MiB, 'A');
    const fs::path out = dir / "set";
    fs::create_directories(out);
    ASSERT_EQ(RunProgram({Tool("resurgo-image-writer"), "--out", out, "--no-listing", raw}), 0);
    const std::string first = ReadFile(out / "Disk0.vhd");

    std::string output;
    EXPECT_EQ(RunProgram({Tool("resurgo-image-writer"), "--out", out, "--no-listing", raw}, &output, "", true), 1);
    EXPECT_NE(output.find((out / "Disk0.vhd").string() + ": an image file is already there"), std::string::npos)
        << output;
    EXPECT_TRUE(ReadFile(out / "Disk0.vhd") == first);
    EXPECT_EQ(RunProgram(
                  {Tool("resurgo-image-writer"), "--out", out, "--no-listing", "--force", "--compression", "lz4", raw}),
              0);
    EXPECT_FALSE(ReadFile(out / "Disk0.vhd") == first);

    // The second version is missing: the first file was written, and is gone again with the listing.
    const fs::path failed = dir / "failed";
    fs::create_directories(failed);
    EXPECT_EQ(RunProgram({Tool("resurgo-image-writer"), "--out", failed, raw, dir / "missing.raw"}, &output, "", true),
              1);
    EXPECT_TRUE(fs::is_empty(failed)) << fs::begin(fs::directory_iterator(failed))->path();
}

TEST(BackupServerSafetyTest, RefusesAMissingRootAndWarnsBeyondLoopback) {
    TempDir dir;
    const std::string config = dir / "server.conf";
    WriteFile(config, "auth-code = A1B2\n");
    std::string output;
    EXPECT_EQ(
        RunProgram({Tool("resurgo-backup-server"), "--root", dir / "absent", "--config", config}, &output, "", true),
        1);
    EXPECT_NE(output.find(dir / "absent: No such file or directory"), std::string::npos) << output;

    // The server runs until stopped: `timeout` ends it once it has said what it says on starting.
    const struct {
        const char* address;
        bool warns;
    } cases[] = {{"127.0.0.1", false}, {"0.0.0.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        RunProgram({"timeout", "2", Tool("resurgo-backup-server"), "--root", dir.Path(), "--config", config, "--listen",
                    c.address, "--port", "0"},
                   &output, "", true);
        EXPECT_NE(output.find("listening on port"), std::string::npos) << output;
        EXPECT_EQ(output.find("warning: listening on " + std::string(c.address)) != std::string::npos, c.warns)
            << output;
    }
}

}  // namespace
}  // namespace disktest
