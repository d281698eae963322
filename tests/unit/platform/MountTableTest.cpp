/*
 * Tests the parser for mountinfo text and the lookups of a MountTable built from its entries.
 * ParseMountInfo reads lines from a stream and drops those it cannot parse; MountTable answers
 * which mount holds a path, which mount sits at a path, and which mount point is a path's drive
 * root.
 */
#include "platform/MountTable.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Builds a table from inline mountinfo text so each test supplies its own lines.
MountTable Table(const char* mountinfo) {
    std::istringstream in(mountinfo);
    return MountTable(ParseMountInfo(in));
}

TEST(MountInfo, FieldsAndEscapes) {
    const MountTable table = Table(
        "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 21 0:50 /sub\\040dir /mnt/with\\040space\\011tab rw master:2 propagate_from:1 - fuse.sshfs "
        "user@host:/a\\134b rw\n"
        "41 21 0:51 / /mnt/no\\12octal rw - tmpfs tmpfs rw\n"
        "malformed line\n"
        "42 21 0:52 / /mnt/nodash rw tmpfs tmpfs rw\n");
    // Of five lines three are kept: the one with too few fields and the one without the dash
    // separator are dropped.
    ASSERT_EQ(table.Entries().size(), 3u);
    const MountEntry& sshfs = table.Entries()[1];
    EXPECT_EQ(sshfs.MountPoint, "/mnt/with space\ttab");
    EXPECT_EQ(sshfs.Root, "/sub dir");
    EXPECT_EQ(sshfs.FileSystemType, "fuse.sshfs");
    EXPECT_EQ(sshfs.Source, "user@host:/a\\b");
    EXPECT_EQ(table.Entries()[2].MountPoint, "/mnt/no\\12octal");  // not a three-digit escape: kept as written
}

// Matching goes by whole path components, so /mnt/a/bc falls back to /mnt/a, /mnt/ab to the root,
// and a trailing slash is ignored.
TEST(MountInfo, DriveRootIsTheLongestMountPointByComponents) {
    const MountTable table = Table(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 21 0:40 / /mnt/a rw - tmpfs tmpfs rw\n"
        "31 30 0:41 / /mnt/a/b rw - xfs /dev/loop1 rw\n"
        "32 21 0:42 / /mnt/a/b rw - ext4 /dev/loop2 rw\n");
    const std::pair<const char*, const char*> cases[] = {
        {"/mnt/a/b/c/file.vhd", "/mnt/a/b"},
        {"/mnt/a/b", "/mnt/a/b"},
        {"/mnt/a/b/", "/mnt/a/b"},
        {"/mnt/a/bc", "/mnt/a"},
        {"/mnt/ab", "/"},
        {"/mnt/a/../ab/x", "/"},
        {"/", "/"},
    };
    for (const auto& [path, root] : cases) {
        EXPECT_EQ(table.DriveRoot(path), root) << path;
    }
    // The later mount on the same point is the visible one.
    EXPECT_EQ(table.Holding("/mnt/a/b/x")->Source, "/dev/loop2");
    EXPECT_EQ(table.At("/mnt/a/b/")->FileSystemType, "ext4");
    EXPECT_FALSE(table.IsMountPoint("/mnt"));
    EXPECT_EQ(MountTable({}).DriveRoot("/any/path"), "/");
    // A path without text (a direct-streaming restore has no image file) is the current folder's drive root.
    EXPECT_EQ(table.DriveRoot(""), "/");
}

// Reads the live table of the machine running the test, which needs / and /proc mounted.
TEST(MountInfo, CurrentTableHoldsTheRoot) {
    const MountTable table = MountTable::Current();
    EXPECT_TRUE(table.IsMountPoint("/"));
    EXPECT_TRUE(table.IsMountPoint("/proc"));
    EXPECT_EQ(table.At("/proc")->FileSystemType, "proc");
}

}  // namespace
