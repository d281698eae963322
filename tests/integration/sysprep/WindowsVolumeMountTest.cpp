/*
 * Exercises WindowsVolumeMount against a fresh copy of a test disk attached as a loop device in a
 * temporary folder. Open takes a partition path or an already mounted folder and returns an empty
 * optional with the reason in `error` when it refuses. Root gives the folder where the volume's
 * files are. Close is called before the mount goes away: it unmounts and removes the folder it
 * made, or returns false with a reason. Each test checks that nothing stays mounted on, or mapped
 * over, the loop disk afterwards.
 */
#include "sysprep/WindowsVolumeMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "integration/sysprep/WindowsDiskFixture.h"
#include "platform/MountTable.h"

namespace {

using namespace windowsdisk;

class WindowsVolumeMountTest : public WindowsDiskTest {};

TEST_F(WindowsVolumeMountTest, MountsAnUnmountedPartitionReadWriteInAPrivateFolderAndLeavesNothingAfterClose) {
    TempDir dir;
    LoopDisk disk(FreshCopy(dir));
    const std::string volume = PartitionPath(disk.Node(), 1);
    ASSERT_FALSE(fs::exists(volume)) << "the loop disk's partitions are expected to have no kernel nodes";

    std::string error;
    // The partition has no device node, so Open must reach it another way; the later MappingsOver
    // check expects whatever mapping it made to be released by Close.
    std::optional<WindowsVolumeMount> mount = WindowsVolumeMount::Open(volume, error);
    ASSERT_TRUE(mount.has_value()) << error;
    const std::string root = mount->Root();
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_TRUE(MountTable::Current().IsMountPoint(root));
    // The mount table reports "fuseblk", the type of a FUSE mount over a block device.
    EXPECT_EQ(MountTable::Current().At(root)->FileSystemType, "fuseblk");
    EXPECT_TRUE(fs::exists(root + "/Windows/INF/oem0.inf"));
    // Writing a file proves the volume is mounted read-write.
    WriteFile(root + "/Windows/INF/written.txt", "kept\n");

    ASSERT_TRUE(mount->Close(error)) << error;
    EXPECT_FALSE(MountTable::Current().IsMountPoint(root));
    EXPECT_FALSE(fs::exists(root)) << "the private folder is removed";
    EXPECT_TRUE(MountsOn(disk.Node()).empty());
    EXPECT_TRUE(MappingsOver(disk.Node()).empty());

    // What was written reached the volume.
    std::optional<WindowsVolumeMount> again = WindowsVolumeMount::Open(volume, error);
    ASSERT_TRUE(again.has_value()) << error;
    EXPECT_EQ(ReadFile(again->Root() + "/Windows/INF/written.txt"), "kept\n");
    EXPECT_TRUE(again->Close(error)) << error;
    EXPECT_TRUE(MappingsOver(disk.Node()).empty());
}

TEST_F(WindowsVolumeMountTest, PrivateFolderIsOnlyForThisUser) {
    TempDir dir;
    LoopDisk disk(FreshCopy(dir));
    std::string error;
    std::optional<WindowsVolumeMount> mount = WindowsVolumeMount::Open(PartitionPath(disk.Node(), 2), error);
    ASSERT_TRUE(mount.has_value()) << error;
    struct stat parent {};
    // lstat rather than stat, so a symbolic link in place of the folder would fail S_ISDIR instead
    // of being followed.
    ASSERT_EQ(::lstat(fs::path(mount->Root()).parent_path().c_str(), &parent), 0);
    EXPECT_TRUE(S_ISDIR(parent.st_mode));
    // Masking with 077 keeps the group and other permission bits, which must all be clear.
    EXPECT_EQ(parent.st_mode & 077, 0u);
    EXPECT_TRUE(mount->Close(error)) << error;
}

TEST_F(WindowsVolumeMountTest, BusyVolumeStaysMountedAndClosesOnceReleased) {
    TempDir dir;
    LoopDisk disk(FreshCopy(dir));
    std::string error;
    std::optional<WindowsVolumeMount> mount = WindowsVolumeMount::Open(PartitionPath(disk.Node(), 1), error);
    ASSERT_TRUE(mount.has_value()) << error;
    const std::string root = mount->Root();
    // An open descriptor inside the mount makes the filesystem busy, so unmounting must fail while
    // it is held.
    const int held = ::open((root + "/Windows/INF/oem0.inf").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    EXPECT_FALSE(mount->Close(error));
    EXPECT_NE(error.find("busy"), std::string::npos) << error;
    EXPECT_TRUE(MountTable::Current().IsMountPoint(root)) << "never unmounted lazily";

    ::close(held);
    // Cleared so the second Close's result is not judged against the earlier "busy" text.
    error.clear();
    EXPECT_TRUE(mount->Close(error)) << error;
    EXPECT_FALSE(MountTable::Current().IsMountPoint(root));
    EXPECT_TRUE(MappingsOver(disk.Node()).empty());
}

TEST_F(WindowsVolumeMountTest, MountedVolumeAndFolderAreUsedWhereTheyAre) {
    TempDir dir;
    LoopDisk disk(FreshCopy(dir));
    std::optional<LoopMapping> partition = MapPartition(disk.Node(), 4);
    ASSERT_TRUE(partition.has_value());
    // The test maps and mounts partition 4 itself, so this mount belongs to the test and not to
    // WindowsVolumeMount.
    Mounted mounted(partition->Node(), dir / "ext4");

    // Three ways to name the same volume: its partition path, its mount folder, and the folder
    // with a trailing slash. Each must yield the root without the slash.
    for (const std::string& volume : {PartitionPath(disk.Node(), 4), dir / "ext4", dir / "ext4/"}) {
        SCOPED_TRACE(volume);
        std::string error;
        std::optional<WindowsVolumeMount> mount = WindowsVolumeMount::Open(volume, error);
        ASSERT_TRUE(mount.has_value()) << error;
        EXPECT_EQ(mount->Root(), dir / "ext4");
        EXPECT_TRUE(mount->Close(error)) << error;
        EXPECT_TRUE(MountTable::Current().IsMountPoint(dir / "ext4")) << "a mount of someone else stays";
    }
}

// Volumes whose files cannot be reached read-write are refused with the reason and left as they were.
TEST_F(WindowsVolumeMountTest, RefusesHibernatedNonNtfsAndUnknownVolumes) {
    TempDir dir;
    LoopDisk disk(FreshCopy(dir));
    {
        std::optional<LoopMapping> partition = MapPartition(disk.Node(), 3);
        ASSERT_TRUE(partition.has_value());
        ASSERT_TRUE(MountNtfs(partition->Node(), dir / "win2"));
        // 4 bytes of "HIBR" plus 8188 zero bytes make an 8192-byte hiberfil.sys.
        WriteFile(dir / "win2/hiberfil.sys", "HIBR" + std::string(8188, '\0'));
        // Unmounted again so Open meets the volume unmounted, as in the other cases.
        ASSERT_EQ(::umount2((dir / "win2").c_str(), 0), 0);
    }
    struct Case {
        std::string Volume;
        std::string Reason;
    };
    for (const Case& c :
         {Case{PartitionPath(disk.Node(), 3), "hibernat"}, Case{PartitionPath(disk.Node(), 4), "no NTFS filesystem"},
          Case{disk.Node() + "p9", "no partition"}}) {
        SCOPED_TRACE(c.Volume);
        std::string error;
        EXPECT_FALSE(WindowsVolumeMount::Open(c.Volume, error).has_value());
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        // A refusal must undo any mount or mapping it made before it returns.
        EXPECT_TRUE(MountsOn(disk.Node()).empty());
        EXPECT_TRUE(MappingsOver(disk.Node()).empty());
    }
}

}  // namespace
