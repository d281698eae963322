#include <gtest/gtest.h>

#include <regex>

#include "LoopDiskFixtures.h"

namespace disktest {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The listing line whose device column is `device` and whose name column is `name`.
std::string LineOf(const std::string& listing, const std::string& name, const std::string& device) {
    for (const std::string& line : Lines(listing)) {
        if (line.find(" " + device + " ") != std::string::npos && line.find(name) != std::string::npos) {
            return line;
        }
    }
    return {};
}

TEST(CliDiskCommandsTest, DevicesListsGptAndMbrDisksWithTheirVolumes) {
    RequireTools({"sfdisk", "mkfs.ext4", "losetup"});
    ASSERT_FALSE(HasFatalFailure());
    TempDir dir;
    const std::string gptFile = dir / "gpt.raw";
    const std::string mbrFile = dir / "mbr.raw";
    MakeDiskFile(gptFile, 64 * MiB,
                 "label: gpt\n"
                 "start=2048, size=32768, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
                 "start=34816, size=40960, type=L\n"
                 "start=75776, size=40960, type=DE94BBA4-06D1-4D40-A16A-BFD50179D6AC\n");
    MakeDiskFile(mbrFile, 32 * MiB, "label: dos\nstart=2048, size=30720, type=83, bootable\n");
    LoopDisk gpt(gptFile);
    LoopDisk mbr(mbrFile);
    {
        std::optional<LoopMapping> data = MapPartition(gpt.Node(), 2);
        ASSERT_TRUE(data.has_value());
        ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-L", "DataVol", data->Node()}), 0);
    }
    std::string listing;
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "devices"}, &listing), 0);
    SCOPED_TRACE(listing);

    EXPECT_NE(LineOf(listing, "Entire Disk", gpt.Node()).find("64.0 MB - GPT"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Entire Disk", gpt.Node()).find("boot"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Entire Disk", mbr.Node()).find("32.0 MB - BASIC"), std::string::npos);
    EXPECT_NE(LineOf(listing, gpt.Node() + "p1", gpt.Node() + "p1").find("16.0 MB/16.0 MB"), std::string::npos);
    EXPECT_NE(LineOf(listing, gpt.Node() + "p2", gpt.Node() + "p2").find("DataVol"), std::string::npos);
    EXPECT_NE(LineOf(listing, gpt.Node() + "p2", gpt.Node() + "p2").find("20.0 MB/20.0 MB, ext4"), std::string::npos);
    EXPECT_NE(LineOf(listing, gpt.Node() + "p3", gpt.Node() + "p3").find("Recovery"), std::string::npos);
    EXPECT_NE(LineOf(listing, mbr.Node() + "p1", mbr.Node() + "p1").find("boot"), std::string::npos);

    // The disk holding "/" is marked, and so is its volume mounted there.
    bool systemDisk = false;
    bool systemVolume = false;
    for (const std::string& line : Lines(listing)) {
        const bool marked = line.find("running-system") != std::string::npos;
        systemDisk = systemDisk || (marked && line.find("Entire Disk") != std::string::npos);
        systemVolume = systemVolume || (marked && std::regex_search(line, std::regex("^[0-9]+ +/ ")));
    }
    EXPECT_TRUE(systemDisk);
    EXPECT_TRUE(systemVolume);
}

class CliImageCommandsTest : public SourceDiskTest {};

TEST_F(CliImageCommandsTest, MergedVhdIsAPlainVhdWithTheChainsContent) {
    const std::string merged = *dir_ / "merged.vhd";
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "merge-vhd", source_->EncryptedImage, merged, "--password-file",
                          source_->PasswordFile}),
              0);
    std::string info;
    ASSERT_EQ(RunProgram({"qemu-img", "info", "--output=json", "-f", "vpc", merged}, &info), 0);
    EXPECT_NE(info.find("\"virtual-size\": " + std::to_string(SourceDisk::kSize)), std::string::npos) << info;
    std::string vhdi;
    EXPECT_EQ(RunProgram({"vhdiinfo", merged}, &vhdi), 0) << vhdi;
    EXPECT_NE(vhdi.find("Dynamic"), std::string::npos) << vhdi;
    std::string compare;
    EXPECT_EQ(RunProgram({"qemu-img", "compare", "-f", "vpc", "-F", "raw", merged, source_->Versions.back()}, &compare),
              0)
        << compare;
}

TEST_F(CliImageCommandsTest, ExportedVmdkIsAMonolithicFlatDiskWithTheChainsContent) {
    const std::string vmdk = *dir_ / "export/Merged_disk.vmdk";
    fs::create_directories(*dir_ / "export");
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "export-vmdk", source_->EncryptedImage, vmdk, "--password-file",
                          source_->PasswordFile}),
              0);
    EXPECT_TRUE(fs::exists(*dir_ / "export/Merged_disk-flat.vmdk"));
    const std::string descriptor = ReadFile(vmdk);
    EXPECT_NE(descriptor.find("RW " + std::to_string(SourceDisk::kSize / 512) + " FLAT \"Merged_disk-flat.vmdk\" 0"),
              std::string::npos)
        << descriptor;
    std::string info;
    ASSERT_EQ(RunProgram({"qemu-img", "info", "--output=json", vmdk}, &info), 0);
    EXPECT_NE(info.find("\"format\": \"vmdk\""), std::string::npos) << info;
    EXPECT_NE(info.find("monolithicFlat"), std::string::npos) << info;
    std::string compare;
    EXPECT_EQ(RunProgram({"qemu-img", "compare", "-f", "vmdk", "-F", "raw", vmdk, source_->Versions.back()}, &compare),
              0)
        << compare;
}

TEST_F(CliImageCommandsTest, RestoreVhdChecksTheTargetThenRestoresIt) {
    const std::string targetFile = *dir_ / "cli-target.raw";
    MakeBlankFile(targetFile, SourceDisk::kSize);
    {
        LoopDisk target(targetFile);
        ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->EncryptedImage, "--target", target.Node(),
                              "--password-file", source_->PasswordFile}),
                  0);
    }
    EXPECT_TRUE(ReadFile(targetFile) == ReadFile(source_->Versions.back()));

    const std::string smallFile = *dir_ / "cli-small.raw";
    MakeBlankFile(smallFile, 8 * MiB);
    LoopDisk small(smallFile);
    EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", small.Node()}), 1);
}

}  // namespace
}  // namespace disktest
