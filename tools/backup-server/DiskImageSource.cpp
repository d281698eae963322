/*
 * Opens a VHD chain read-only and scans it once for the blocks that hold data, summing their
 * lengths. It then reads single blocks on request; the last block may be shorter than the block
 * size.
 */
#include "DiskImageSource.h"

#include <algorithm>

#include "platform/Utf8.h"
#include "streaming/DataBlockLayout.h"

DiskImageSource::DiskImageSource(const std::string& path, const std::string& imagePassword) {
    const std::wstring password = Utf8ToWide(imagePassword);
    // An empty password opens the chain without one.
    image_.Open(Utf8ToWide(path), true, imagePassword.empty() ? nullptr : password.c_str());
    size_ = image_.Footer().CurrentSize;
    // Rounds up: a 1,100,000-byte disk with 524,288-byte blocks has 3 blocks, the last 51,424
    // bytes long.
    const std::uint64_t blocks = (size_ + data_block::kDiskBlockSize - 1) / data_block::kDiskBlockSize;
    for (std::uint64_t block = 0; block < blocks; ++block) {
        if (image_.IsRangeAllocated(block * data_block::kDiskBlockSize, data_block::kDiskBlockSize)) {
            allocated_.push_back(static_cast<std::int64_t>(block));
            usedBytes_ += BlockLength(static_cast<std::int64_t>(block));
        }
    }
}

std::size_t DiskImageSource::BlockLength(std::int64_t block) const {
    const std::uint64_t offset = static_cast<std::uint64_t>(block) * data_block::kDiskBlockSize;
    // Blocks at or past the disk's end have length 0.
    return offset >= size_
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(data_block::kDiskBlockSize, size_ - offset));
}

std::size_t DiskImageSource::ReadBlock(std::int64_t block, std::uint8_t* buffer) {
    std::size_t read = 0;
    image_.Read(buffer, static_cast<std::uint64_t>(block) * data_block::kDiskBlockSize, BlockLength(block), read);
    return read;
}
