// One disk of a restore point, read from its VHD chain for streaming: its size, the 512 KiB blocks that hold
// data (only those are streamed) and their contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vhdlib/CVHDFile.h"

class DiskImageSource {
public:
    // Opens the chain read-only; raises CCodeException when it cannot.
    DiskImageSource(const std::string& path, const std::string& imagePassword);

    std::uint64_t Size() const { return size_; }
    // The numbers of the blocks that any file of the chain holds, ascending.
    const std::vector<std::int64_t>& AllocatedBlocks() const { return allocated_; }
    // The disk bytes those blocks cover: what the client will write.
    std::uint64_t UsedBytes() const { return usedBytes_; }
    // The disk bytes of `block`, at most 512 KiB (less for a last block cut by the disk's end).
    std::size_t BlockLength(std::int64_t block) const;
    // Reads `block` into `buffer` (at least 512 KiB) and answers its length.
    std::size_t ReadBlock(std::int64_t block, std::uint8_t* buffer);

private:
    CVHDFile image_;
    std::uint64_t size_ = 0;
    std::uint64_t usedBytes_ = 0;
    std::vector<std::int64_t> allocated_;
};
