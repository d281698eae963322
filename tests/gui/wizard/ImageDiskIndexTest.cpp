// The disk number of an image file name, read as a whole number.
#include <gtest/gtest.h>

#include "wizard/ImageDiskIndex.h"

namespace {

TEST(ImageDiskIndex, ReadsTheWholeNumberAfterDisk) {
    const struct {
        const wchar_t* Path;
        std::optional<int> Index;
    } cases[] = {
        {L"/mnt/Z/SET/Disk0.vhd", 0},
        {L"/mnt/Z/SET/Disk12.vhd", 12},
        {L"/mnt/Z/SET/Disk12_3.vhd", 12},
        {L"Disk7_1.vhd", 7},
        {L"/images/Disk1/Disk3.vhd", 3},  // the file's name counts, not a folder's
        {L"/images/Disk1/image.vhd", std::nullopt},
        {L"/images/Disk.vhd", std::nullopt},
        {L"/images/disk2.vhd", std::nullopt},  // the server writes "Disk"
        {L"/images/MyDisk2.vhd", std::nullopt},
        {L"/images/Disk99999999999.vhd", std::nullopt},
        {L"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageDiskIndex(c.Path), c.Index) << std::string(c.Path, c.Path + std::wcslen(c.Path));
    }
}

}  // namespace
