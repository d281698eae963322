/*
 * Runs FindBackupConfigFile over a real folder. A regular file whose name holds "sbc" is found,
 * even as "a.sbc.bak", and a trailing slash on the folder changes nothing. A folder with no such
 * file gives an empty string.
 */
#include "app/BackupConfigFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(FindBackupConfigFile, FirstFileWhoseNameHoldsSbc) {
    TempDir folder("resurgo utilities");
    fs::create_directory(folder.Path() / "set.sbc");  // a folder is never the listing
    std::ofstream(folder.Path() / "Disk0.vhd");
    EXPECT_EQ(FindBackupConfigFile(folder.Path().wstring()), L"");
    std::ofstream(folder.Path() / "a.sbc.bak");
    EXPECT_EQ(FindBackupConfigFile(folder.Path().wstring()), (folder.Path() / "a.sbc.bak").wstring());
    EXPECT_EQ(FindBackupConfigFile(folder.Path().wstring() + L"/"), (folder.Path() / "a.sbc.bak").wstring());
    EXPECT_EQ(FindBackupConfigFile((folder.Path() / "set.sbc").wstring()), L"");
}

}  // namespace
