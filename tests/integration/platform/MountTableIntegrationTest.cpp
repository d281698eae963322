/*
 * Mounts tmpfs on folders named with a space and a tab, one inside the other, then checks that the
 * live mount table finds them and that DriveRoot resolves each path to the deepest mount holding
 * it.
 */
#include <gtest/gtest.h>

#include "TempMounts.h"
#include "platform/MountTable.h"

namespace {

TEST(MountTableOnThisSystem, MountPointsWithSpacesAndTabs) {
    TempMounts mounts;
    ASSERT_TRUE(mounts.Mount("drive with space\tand tab"));
    ASSERT_TRUE(mounts.Mount("drive with space\tand tab/inner"));
    const std::string outer = (mounts.Root() / "drive with space\tand tab").string();
    const MountTable table = MountTable::Current();
    ASSERT_TRUE(table.IsMountPoint(outer));
    EXPECT_EQ(table.At(outer)->FileSystemType, "tmpfs");
    EXPECT_EQ(table.DriveRoot(outer + "/folder/Disk0.vhd"), outer);
    EXPECT_EQ(table.DriveRoot(outer + "/inner/x"), outer + "/inner");
    // The scratch root is not a mount itself, so it resolves to the same mount as /tmp.
    EXPECT_EQ(table.DriveRoot(mounts.Root().string()), table.DriveRoot("/tmp"));
}

}  // namespace
