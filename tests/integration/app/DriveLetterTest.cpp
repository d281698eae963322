#include <gtest/gtest.h>
#include <stdlib.h>

#include "../platform/TempMounts.h"
#include "app/DriveLetters.h"

namespace {

class DriveLetters : public testing::Test {
protected:
    void SetUp() override { setenv("RESURGO_MAP_ROOT", mounts_.Root().c_str(), 1); }
    void TearDown() override { unsetenv("RESURGO_MAP_ROOT"); }
    TempMounts mounts_;
};

TEST_F(DriveLetters, HighestLetterWithoutAMount) {
    EXPECT_EQ(DriveLetterMountPoint(L'Z'), (mounts_.Root() / "Z").string());
    EXPECT_EQ(FindFreeDriveLetter(), L'Z');
    ASSERT_TRUE(mounts_.Mount("Z"));
    EXPECT_EQ(FindFreeDriveLetter(), L'Y');
    ASSERT_TRUE(mounts_.Mount("X"));  // a gap is used before lower letters
    EXPECT_EQ(FindFreeDriveLetter(), L'Y');
    ASSERT_TRUE(mounts_.Mount("Y"));
    EXPECT_EQ(FindFreeDriveLetter(), L'W');
    // A local filesystem on a letter is in use, but it is not a network drive.
    EXPECT_TRUE(MappedNetworkDrives().empty());
    EXPECT_FALSE(IsMappedNetworkDrive((mounts_.Root() / "Z" / "file").wstring()));
}

TEST_F(DriveLetters, NoneFreeWhenEveryLetterIsInUse) {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        ASSERT_TRUE(mounts_.Mount(std::string(1, letter)));
    }
    EXPECT_EQ(FindFreeDriveLetter(), 0);
}

}  // namespace
