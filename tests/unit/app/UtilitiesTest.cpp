/*
 * Tests the helpers in Utilities: size and MD5 formatting, finding a backup listing in a folder,
 * running programs directly or through a shell, and telling mapped network drives from a parsed
 * mount table. Temporary folders come from ScratchFolder and are removed when it leaves scope. The
 * network-drive fixture sets RESURGO_MAP_ROOT to /mapped, the directory holding the letter-named
 * mount points of the sample table.
 */
#include "app/Utilities.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ScriptedMessageBoxes.h"

namespace fs = std::filesystem;

namespace {

struct ScratchFolder {
    // mkdtemp creates a folder with a unique name. The destructor removes it with everything in
    // it.
    ScratchFolder() {
        char pattern[] = "/tmp/resurgo utilities XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ScratchFolder() { fs::remove_all(path); }
    fs::path path;
};

std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    // A missing file yields an empty vector, since the first getline fails.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(FormatByteSize, BinaryUnitsWithThreeDecimals) {
    const std::pair<std::uint64_t, const wchar_t*> cases[] = {
        {0, L"0.000B"},
        {1023, L"1023.000B"},
        {1024, L"1.000KB"},
        {1536, L"1.500KB"},
        {(1u << 20) - 1, L"1023.999KB"},
        {1u << 20, L"1.000MB"},
        {(std::uint64_t{3} << 29), L"1.500GB"},
        {std::uint64_t{1} << 40, L"1.000TB"},
        {UINT64_MAX, L"16777215.999TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
    }
}

TEST(Md5Hex, LowerCaseDigestOfTheBytes) {
    EXPECT_EQ(Md5Hex(""), L"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), L"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex(std::string("a\0b", 3)), L"70350f6027bce3713f6b76473084309b");
}

TEST(FindBackupConfigFile, FirstFileWhoseNameHoldsSbc) {
    ScratchFolder folder;
    // Neither a folder whose name contains sbc nor a file without it is found, so the result is
    // empty.
    fs::create_directory(folder.path / "set.sbc");  // a folder is never the listing
    std::ofstream(folder.path / "Disk0.vhd");
    EXPECT_EQ(FindBackupConfigFile(folder.path.wstring()), L"");
    // "sbc" anywhere in the file name matches, not only as the extension. A trailing separator on
    // the folder still yields the same path.
    std::ofstream(folder.path / "a.sbc.bak");
    EXPECT_EQ(FindBackupConfigFile(folder.path.wstring()), (folder.path / "a.sbc.bak").wstring());
    EXPECT_EQ(FindBackupConfigFile(folder.path.wstring() + L"/"), (folder.path / "a.sbc.bak").wstring());
    EXPECT_EQ(FindBackupConfigFile((folder.path / "set.sbc").wstring()), L"");
}

TEST(RunAndCapture, ArgumentsReachTheProgramUnchanged) {
    std::wstring output;
    // Shell syntax and non-ASCII text come back literally, so the arguments reach printf as
    // separate arguments with no shell in between.
    ASSERT_TRUE(RunAndCapture({L"printf", L"%s|", L"h\u00e9llo w\u00f6rld", L"$(id) `id` ;id"}, output));
    EXPECT_EQ(output, L"h\u00e9llo w\u00f6rld|$(id) `id` ;id|");
}

TEST(RunAndCapture, ProgramThatCannotStart) {
    std::wstring output = L"unchanged";
    // When the program cannot start, output is left untouched. An empty argument list is refused
    // too.
    EXPECT_FALSE(RunAndCapture({L"/nonexistent/tool"}, output));
    EXPECT_EQ(output, L"unchanged");
    EXPECT_FALSE(RunAndCapture({}, output));
}

TEST(RunShellCommand, ReturnsTheInterpretersExitCode) {
    ScratchFolder folder;
    const fs::path marker = folder.path / "ran";
    EXPECT_EQ(RunShellCommand("exit 3"), 3);
    EXPECT_EQ(RunShellCommand("echo done > '" + marker.string() + "'"), 0);
    EXPECT_EQ(Lines(marker), std::vector<std::string>{"done"});
    // A shell killed by a signal gives -1 rather than an exit code.
    EXPECT_EQ(RunShellCommand("kill -9 $$"), -1);
}

TEST(RunProgramAndWait, CommandLineIsTheProgramsNameAndItsArguments) {
    ScratchFolder folder;
    const fs::path out = folder.path / "args";
    setenv("RESURGO_PROBE_OUT", out.c_str(), 1);
    // The probe writes its arguments one per line to RESURGO_PROBE_OUT. Its first line is the
    // program's base name, not the full path.
    const std::wstring probe = fs::path(RESURGO_BINARY_DIR "/bin/resurgo_args_probe").wstring();
    EXPECT_EQ(RunProgramAndWait(probe, {}), 0);
    EXPECT_EQ(Lines(out), std::vector<std::string>{"resurgo_args_probe"});
    EXPECT_EQ(RunProgramAndWait(probe, {L" leading space", L"two words"}), 0);
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"resurgo_args_probe", " leading space", "two words"}));
    unsetenv("RESURGO_PROBE_OUT");
}

TEST(RunProgramAndWait, FailedStartShowsTheSystemMessage) {
    ScopedMessageBoxes boxes;
    // The result is the error number of the failed start. The box reads "Error:" plus the system
    // text, with no owner window.
    EXPECT_EQ(RunProgramAndWait(L"/nonexistent/netsh", {L"interface"}), ENOENT);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, L"Error:No such file or directory");
    EXPECT_EQ(boxes.Shown()[0].Caption, L"TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(boxes.Shown()[0].Owner, nullptr);
}

// A mount table where the map root /mapped holds a share on Z, a local tmpfs on Y and an NTFS disk through FUSE
// on X, and a share is mounted outside the map root.
MountTable MappedDrives() {
    // Each mountinfo line gives the mount point in field five and the filesystem type after " - ".
    // Z (cifs) and W (fuse.sshfs) are network mounts, Y (tmpfs) and X (fuseblk) are local, and the
    // nfs4 share lies outside /mapped.
    std::istringstream mountinfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 21 0:40 / /mapped/Z rw - cifs //server/share rw\n"
        "31 21 0:41 / /mapped/Y rw - tmpfs tmpfs rw\n"
        "32 21 0:42 / /mapped/X rw - fuseblk /dev/loop0 rw\n"
        "33 21 0:43 / /mapped/W rw - fuse.sshfs host:/srv rw\n"
        "34 21 0:44 / /srv/share rw - nfs4 host:/export rw\n");
    return MountTable(ParseMountInfo(mountinfo));
}

class NetworkDrives : public testing::Test {
protected:
    void SetUp() override { setenv("RESURGO_MAP_ROOT", "/mapped", 1); }
    void TearDown() override { unsetenv("RESURGO_MAP_ROOT"); }
};

TEST_F(NetworkDrives, NetworkMountsOnLetterFoldersAreMappedDrives) {
    // The order follows the mount table. Local filesystems and mounts outside the map root are
    // left out.
    EXPECT_EQ(MappedNetworkDrives(MappedDrives()), (std::vector<std::wstring>{L"Z:", L"W:"}));
}

TEST_F(NetworkDrives, DriveOfAPath) {
    const MountTable mounts = MappedDrives();
    // Letters are case-sensitive, since "z:" is not mapped. /mapped/Zed shows that Z must be a
    // whole path component, and /srv/share shows that a network mount outside the map root does
    // not count.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"Z:", true},
        {L"Z:\\Backups\\Disk0.vhd", true},
        {L"z:", false},
        {L"Y:\\", false},
        {L"X:", false},
        {L"/mapped/Z/Backups/Disk0.vhd", true},
        {L"/mapped/W", true},
        {L"/mapped/Y/file", false},
        {L"/srv/share/x", false},
        {L"/mapped/Zed/file", false},
    };
    for (const auto& [path, mapped] : cases) {
        EXPECT_EQ(IsMappedNetworkDrive(path, mounts), mapped) << std::string(path, path + wcslen(path));
    }
}

}  // namespace
