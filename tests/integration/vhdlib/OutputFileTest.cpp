// The outputs of merge-vhd, export-vmdk and vhd-cat: an output can never destroy the chain it is made from, an
// export fails as a whole when its descriptor cannot be made, and a chain without data merges into an empty VHD.
#include <gtest/gtest.h>

#include <random>

#include "LoopDiskFixtures.h"

namespace disktest {
namespace {

struct CommandResult {
    int Status = -1;
    std::string Output;  // standard output and standard error
};

// Returns RunProgram's status, which is -1 when the program cannot be started or does not exit
// normally.
CommandResult RunCli(const std::vector<std::string>& arguments, const std::string& program = Tool("resurgo-cli")) {
    // RunProgram captures only standard output. The shell therefore redirects standard error into
    // it and execs the program ($0) with the arguments ($@), so the status is the program's own.
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandResult result;
    result.Status = RunProgram(argv, &result.Output);
    return result;
}

// sha256sum prints the digest, a space and the path; only the digest before the first space is
// kept.
std::string Sha256(const std::string& path) {
    std::string out;
    EXPECT_EQ(RunProgram({"sha256sum", path}, &out), 0) << path;
    return out.substr(0, out.find(' '));
}

// A 4 MiB raw disk of random bytes (zeros with `blank`).
void MakeRawDisk(const std::string& path, unsigned seed, bool blank = false) {
    std::string bytes(4 * MiB, '\0');
    if (!blank) {
        // Seeded, so each seed gives the same bytes every run. Seeds 1 and 2 differ, so the
        // increment has changed data to store.
        std::mt19937 random(seed);
        for (char& b : bytes) {
            // Keeps only the low byte of each 32-bit value.
            b = static_cast<char>(random());
        }
    }
    // With `blank` the file is all zeros, which the merge test relies on for a chain without
    // allocated blocks.
    WriteFile(path, bytes);
}

// Disk0.vhd and its increment Disk0_1.vhd, written by the image writer from two raw versions.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        RequireTools({"sha256sum", "losetup", "qemu-img", "vhdiinfo"});
        ASSERT_FALSE(HasFatalFailure());
        MakeRawDisk(dir_ / "v0.raw", 1);
        MakeRawDisk(dir_ / "v1.raw", 2);
        fs::create_directories(dir_ / "set");
        newest_ = WriteChain({Tool("resurgo-image-writer"), "--out", dir_ / "set", "--compression", "lz4",
                              "--no-listing", dir_ / "v0.raw", dir_ / "v1.raw"});
        // The base name below is derived from this one, so the writer's naming is asserted first.
        ASSERT_EQ(newest_, dir_ / "set/Disk0_1.vhd");
        base_ = dir_ / "set/Disk0.vhd";
        // Digests are taken before any command runs; ExpectChainUnchanged compares against them
        // after each one.
        hashes_ = {Sha256(base_), Sha256(newest_)};
    }

    void ExpectChainUnchanged() {
        EXPECT_EQ(Sha256(base_), hashes_[0]) << "Disk0.vhd was changed";
        EXPECT_EQ(Sha256(newest_), hashes_[1]) << "Disk0_1.vhd was changed";
    }

    TempDir dir_;
    std::string base_;
    std::string newest_;
    std::vector<std::string> hashes_;
};

TEST_F(OutputFileTest, AnOutputThatIsAChainFileOrNotARegularFileIsRefused) {
    // A hard link gives the base file a second name. Refusing it as "is being read" shows the
    // check goes by the file itself, not by its path.
    fs::create_hard_link(base_, dir_ / "other-name.vhd");
    fs::create_symlink(newest_, dir_ / "link.vmdk");
    const std::string deviceFile = dir_ / "device.raw";
    MakeBlankFile(deviceFile, 8 * MiB);
    // Needs root; RequireTools in SetUp checks for it.
    LoopDisk device(deviceFile);
    const struct {
        std::vector<std::string> Arguments;
        std::string Reason;
    } cases[] = {
        {{"merge-vhd", newest_, newest_}, "is being read"},
        {{"merge-vhd", newest_, base_}, "is being read"},
        {{"merge-vhd", newest_, dir_ / "other-name.vhd"}, "is being read"},
        {{"merge-vhd", newest_, device.Node()}, "It is a device"},
        {{"merge-vhd", newest_, dir_.Path().string()}, "not a regular file"},
        {{"export-vmdk", newest_, base_}, "is being read"},
        {{"export-vmdk", newest_, newest_}, "is being read"},
        {{"export-vmdk", newest_, dir_ / "link.vmdk"}, "is being read"},
        {{"export-vmdk", newest_, device.Node()}, "It is a device"},
        {{"vhd-cat", newest_, "-o", base_}, "is being read"},
        {{"vhd-cat", newest_, "-o", device.Node()}, "It is a device"},
    };
    // Each refused command must exit with status 1, name its reason, and leave both chain files
    // byte for byte as they were.
    for (const auto& c : cases) {
        const CommandResult result = RunCli(c.Arguments);
        SCOPED_TRACE(c.Arguments[0] + " " + c.Arguments.back() + ": " + result.Output);
        EXPECT_EQ(result.Status, 1);
        EXPECT_NE(result.Output.find(c.Reason), std::string::npos);
        ExpectChainUnchanged();
    }
    // The loop device's backing file must still be all zeros after every case.
    EXPECT_EQ(ReadFile(deviceFile), std::string(8 * MiB, '\0')) << "the device was written";
    // No flat extent named after either chain file may appear beside them.
    EXPECT_FALSE(fs::exists(dir_ / "set/Disk0-flat.vmdk"));
    EXPECT_FALSE(fs::exists(dir_ / "set/Disk0_1-flat.vmdk"));
}

TEST_F(OutputFileTest, AnExistingVmdkFileIsRefusedAndKept) {
    // Either the descriptor or its flat extent existing blocks the export. Each case gets a fresh
    // folder.
    for (const char* existing : {"out.vmdk", "out-flat.vmdk"}) {
        TempDir folder;
        WriteFile(folder / existing, "kept");
        const CommandResult result = RunCli({"export-vmdk", newest_, folder / "out.vmdk"});
        SCOPED_TRACE(std::string(existing) + ": " + result.Output);
        EXPECT_EQ(result.Status, 1);
        EXPECT_NE(result.Output.find("exists already"), std::string::npos);
        EXPECT_EQ(ReadFile(folder / existing), "kept");
        // The folder holds only the file put there, so the refusal leaves nothing partial behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
    }
}

TEST_F(OutputFileTest, AnExportWithoutItsDescriptorTemplateFails) {
    // The program alone in a folder, without the vmdk.tpl that ships beside it.
    TempDir programFolder;
    const std::string program = programFolder / "resurgo-cli";
    fs::copy_file(Tool("resurgo-cli"), program);
    // Runs the copied program instead of the built one, so no vmdk.tpl sits beside it.
    const CommandResult result = RunCli({"export-vmdk", newest_, dir_ / "out.vmdk"}, program);
    SCOPED_TRACE(result.Output);
    // Any nonzero status is accepted here, and the message must name the missing template.
    EXPECT_NE(result.Status, 0);
    EXPECT_NE(result.Output.find("vmdk.tpl"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out.vmdk"));
}

TEST_F(OutputFileTest, AChainWithoutAllocatedBlocksMergesIntoAnEmptyDynamicVhd) {
    // The seed is unused when `blank` is set.
    MakeRawDisk(dir_ / "blank.raw", 0, true);
    fs::create_directories(dir_ / "blank");
    const std::string image =
        WriteChain({Tool("resurgo-image-writer"), "--out", dir_ / "blank", "--no-listing", dir_ / "blank.raw"});
    const std::string merged = dir_ / "merged.vhd";
    const CommandResult result = RunCli({"merge-vhd", image, merged});
    ASSERT_EQ(result.Status, 0) << result.Output;
    // qemu-img has no check for this format: its reader and libvhdi's are the judges.
    std::string out;
    EXPECT_EQ(RunProgram({"qemu-img", "info", "--output=json", "-f", "vpc", merged}, &out), 0) << out;
    // qemu-img's JSON must report the 4 MiB raw size, 4194304 bytes, as the virtual size.
    EXPECT_NE(out.find("\"virtual-size\": " + std::to_string(4 * MiB)), std::string::npos) << out;
    EXPECT_EQ(RunProgram({"vhdiinfo", merged}, &out), 0) << out;
    EXPECT_NE(out.find("Dynamic"), std::string::npos) << out;
    // The merged VHD's contents must match the all-zero raw disk exactly.
    EXPECT_EQ(RunProgram({"qemu-img", "compare", "-f", "vpc", "-F", "raw", merged, dir_ / "blank.raw"}, &out), 0)
        << out;
}

}  // namespace
}  // namespace disktest
