// resurgo-cli hw-migrate as the operator runs it: on NTFS volumes of a GPT loop disk made by mkntfs and named by
// their device path (partitions the kernel shows no node for, reached through the device layer), and as a user
// other than root. The volumes are read back with ntfscat, without mounting them.

#include <gtest/gtest.h>

#include <string>

#include "SystemHiveFixture.h"
#include "integration/sysprep/WindowsDiskFixture.h"
#include "support/TempDir.h"

namespace {

using namespace hivetest;
using disktest::MiB;

constexpr const char* kHive = "Windows/System32/config/SYSTEM";

// A GPT disk of two NTFS partitions, each holding a Windows tree with the usual SYSTEM hive. The second was
// hibernated: its hiberfil.sys begins with the signature ntfs-3g looks for.
std::string BuildWindowsDisk(const TempDir& dir) {
    const std::string file = dir / "disk.raw";
    std::string script = "label: gpt\n";
    for (int i = 0; i < 2; ++i) {
        script += "start=" + std::to_string(2048 + i * windowsdisk::kPartitionSectors) +
                  ", size=" + std::to_string(windowsdisk::kPartitionSectors) + ", type=" + windowsdisk::kBasicData +
                  "\n";
    }
    disktest::MakeDiskFile(file, 40 * MiB, script);
    const std::string hive = BuildWindowsTree(dir / "tree");
    disktest::LoopDisk disk(file);
    for (int number : {1, 2}) {
        windowsdisk::MakeNtfs(disk.Node(), number, "WIN" + std::to_string(number), dir / "populate",
                              [&](const std::string& root) {
                                  fs::create_directories(root + "/Windows/System32/config");
                                  fs::copy_file(hive, root + "/" + kHive);
                                  if (number == 2) {
                                      WriteFile(root + "/hiberfil.sys", "HIBR" + std::string(64 * 1024, '\0'));
                                  }
                              });
    }
    return file;
}

// Copies `path` of the NTFS partition `number` to `to` with ntfscat; false when the volume has no such file.
bool CopyOut(const std::string& diskNode, int number, const std::string& path, const std::string& to) {
    std::optional<LoopMapping> partition = disktest::MapPartition(diskNode, number);
    EXPECT_TRUE(partition.has_value());
    std::string bytes;
    if (!partition || RunProgram({"ntfscat", partition->Node(), path}, &bytes) != 0) {
        return false;
    }
    WriteFile(to, bytes);
    return true;
}

// Nothing of the operation is left on the disk: no mount, no loop device over it.
void ExpectReleased(const std::string& diskNode) {
    EXPECT_EQ(windowsdisk::MountsOn(diskNode), std::vector<std::string>{});
    EXPECT_EQ(windowsdisk::MappingsOver(diskNode), std::vector<std::string>{});
}

// Runs resurgo-cli with `argv` (after the program), optionally through `prefix`; its exit status, with its
// standard output and error in `output`.
int RunCli(std::vector<std::string> argv, std::string& output, std::vector<std::string> prefix = {}) {
    prefix.push_back(disktest::Tool("resurgo-cli"));
    prefix.insert(prefix.end(), argv.begin(), argv.end());
    return RunProgram(prefix, &output, "", true);
}

class HwMigrateCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        disktest::RequireTools(
            {"sfdisk", "mkntfs", "ntfs-3g", "ntfs-3g.probe", "ntfscat", "hivexsh", "hivexget", "sha256sum", "setpriv"});
        ASSERT_FALSE(HasFatalFailure());
    }
    TempDir dir_{"resurgo-hwmigrate"};
};

TEST_F(HwMigrateCliTest, ChangesTheHiveOfAnUnmountedVolumeAndReleasesIt) {
    const std::string file = BuildWindowsDisk(dir_);
    disktest::LoopDisk disk(file);
    ASSERT_TRUE(CopyOut(disk.Node(), 1, kHive, dir_ / "original"));

    std::string output;
    EXPECT_EQ(RunCli({"hw-migrate", "--windows-volume", windowsdisk::PartitionPath(disk.Node(), 1), "--cpu", "intel"},
                     output),
              0)
        << output;

    ExpectReleased(disk.Node());
    ASSERT_TRUE(CopyOut(disk.Node(), 1, kHive, dir_ / "changed"));
    EXPECT_EQ(HiveGet(dir_ / "changed", "\\ControlSet001\\Services\\IntelIde", "Start"), "0\n");
    EXPECT_EQ(HiveGet(dir_ / "changed", "\\ControlSet001\\Services\\nvstor", "Start"), "3\n");
    ASSERT_TRUE(CopyOut(disk.Node(), 1, std::string(kHive) + ".resurgo.bak", dir_ / "backup"));
    EXPECT_EQ(Sha256(dir_ / "backup"), Sha256(dir_ / "original"));
}

// A hibernated Windows keeps its state on the volume: it is not mounted for writing, and nothing on it changes.
TEST_F(HwMigrateCliTest, RefusesAHibernatedVolume) {
    const std::string file = BuildWindowsDisk(dir_);
    disktest::LoopDisk disk(file);
    ASSERT_TRUE(CopyOut(disk.Node(), 2, kHive, dir_ / "original"));

    std::string output;
    EXPECT_EQ(
        RunCli({"hw-migrate", "--windows-volume", windowsdisk::PartitionPath(disk.Node(), 2), "--cpu", "amd"}, output),
        1);

    EXPECT_NE(output.find("Unable to load the hive.\n"), std::string::npos) << output;
    ExpectReleased(disk.Node());
    ASSERT_TRUE(CopyOut(disk.Node(), 2, kHive, dir_ / "after"));
    EXPECT_EQ(Sha256(dir_ / "after"), Sha256(dir_ / "original"));
    EXPECT_FALSE(CopyOut(disk.Node(), 2, std::string(kHive) + ".resurgo.bak", dir_ / "backup"));
}

TEST_F(HwMigrateCliTest, AUserOtherThanRootGetsNoPrivileges) {
    const std::string hive = BuildWindowsTree(dir_ / "volume");
    const std::string hash = Sha256(hive);

    std::string output;
    EXPECT_EQ(RunCli({"hw-migrate", "--windows-volume", dir_ / "volume", "--cpu", "intel"}, output,
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}),
              1);

    EXPECT_NE(output.find("Unable to get privileges.\n"), std::string::npos) << output;
    EXPECT_EQ(Sha256(hive), hash);
}

}  // namespace
