// Compares what a restore wrote with its source, reading the target back past the page cache (UncachedReader):
// a range of an image chain's virtual disk against the same bytes of a device or file. The comparison goes by
// blocks of kComparisonBlock bytes, numbered from the start of the compared range, and names each block that
// differs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vhdlib/CVHDFile.h"
#include "vhdlib/RewrittenRanges.h"

constexpr std::size_t kComparisonBlock = kVhdBlockSize;

struct BlockMismatch {
    std::uint64_t Block = 0;            // counted from the start of the compared range
    std::uint64_t TargetOffset = 0;     // the block's first byte on the target
    std::uint64_t Length = 0;           // the block's bytes
    std::uint64_t FirstDifference = 0;  // the first byte on the target that differs
};

// Called after every block with the bytes compared so far and the total.
using ComparisonProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ImageComparison {
    std::uint64_t ImageOffset = 0;  // where the compared range starts in the virtual disk
    std::uint64_t Length = 0;       // bytes compared
    // Ranges that no chain file holds are compared with zeros when set (a restore that zeroed them, a file the
    // whole disk was written to); otherwise they are not compared, since a restore leaves the target's own bytes
    // there.
    bool CompareUnallocated = false;
    // Target ranges rewritten on purpose after the restore (from the target's byte 0): compared as they were.
    std::vector<RewrittenRange> Rewritten;
};

// The blocks of `range` whose bytes on `targetPath` (from its byte 0) differ from the image's; empty when all are
// equal. A target shorter than the range differs in the blocks it lacks. Raises CCodeException for a failing image
// read and std::runtime_error for a failing target read. The chain must be open; it is read from the range's start.
std::vector<BlockMismatch> CompareImageWithTarget(CVHDFile& image, const ImageComparison& range,
                                                  const std::string& targetPath,
                                                  const ComparisonProgress& progress = {});

// The first differing byte of `length` bytes at `a` and `b` (a position from 0); `length` when they are equal.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);
