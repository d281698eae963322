// Reads a range of an open chain's virtual disk block by block on a thread of its own, a few blocks ahead of
// the caller, so that decoding the image (reads, decryption, decompression) and writing its data elsewhere run
// side by side. The caller takes the blocks in order with Next(); each comes as CVHDFile::Read gave it, or with
// what that read raised, which Next() raises in turn, and with the damaged blocks a chain in salvage mode read
// as zeros for it. Blocks that no chain file holds (IsRangeAllocated) are not read. After a failed read nothing
// further is read.
//
// The chain belongs to the reading thread while the object lives: the caller must not use it meanwhile.
// Records the reading thread logs go where the creating thread's go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vhdlib/CVHDFile.h"
#include "vhdlib/DamagedBlock.h"

class ImageReadAhead {
public:
    struct Block {
        bool Allocated = false;  // false: no chain file holds the block and it was not read
        const std::uint8_t* Data = nullptr;
        std::size_t Got = 0;  // bytes the read gave
        // Blocks of chain files that this read found damaged and read as zeros (salvage mode), each once.
        std::vector<DamagedBlock> Damaged;
    };

    // Blocks of `unit` bytes (the last one shorter) from `offset` for `length` bytes; `depth` blocks are held,
    // the one the caller has included.
    ImageReadAhead(CVHDFile& image, std::uint64_t offset, std::uint64_t length, std::size_t unit,
                   std::size_t depth = 4);
    // Stops reading (a block being read is finished first) and waits for the thread.
    ~ImageReadAhead();
    ImageReadAhead(const ImageReadAhead&) = delete;
    ImageReadAhead& operator=(const ImageReadAhead&) = delete;

    // The next block of the range; waits for it. The block Next returned before is given back. Raises what
    // its read raised; called beyond the last block, raises std::out_of_range.
    const Block& Next();

private:
    struct Slot {
        Block Result;
        std::exception_ptr Error;
        std::vector<std::uint8_t> Buffer;
    };
    void Run(const std::string& loggerName);

    CVHDFile& image_;
    const std::uint64_t offset_;
    const std::uint64_t length_;
    const std::size_t unit_;
    const std::uint64_t blockCount_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t produced_ = 0;  // blocks the thread has finished
    std::uint64_t taken_ = 0;     // blocks Next has returned
    bool stopping_ = false;
    bool finished_ = false;  // the thread has ended
    std::thread thread_;
};
