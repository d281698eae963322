#include "app/DriveLetters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cwchar>
#include <sstream>

namespace {

// A mount table where the map root /mapped holds a share on Z, a local tmpfs on Y and an NTFS disk through FUSE
// on X, and a share is mounted outside the map root.
MountTable MappedDrives() {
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
    EXPECT_EQ(MappedNetworkDrives(MappedDrives()), (std::vector<std::wstring>{L"Z:", L"W:"}));
}

TEST_F(NetworkDrives, DriveOfAPath) {
    const MountTable mounts = MappedDrives();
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
