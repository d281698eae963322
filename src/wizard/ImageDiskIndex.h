// The backup server names a disk's image files after the disk: "Disk<N>.vhd" for the full image and
// "Disk<N>_<k>.vhd" for its increments. The pages that show or size a disk find its number in the file name.
#pragma once

#include <optional>
#include <string>

// The disk number N of an image file whose name (the part after the last '/') begins with "Disk" and decimal
// digits, read as a whole number ("Disk12_3.vhd" is disk 12); nothing for any other name.
std::optional<int> ImageDiskIndex(const std::wstring& imagePath);
