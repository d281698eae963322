/*
 * Reads an image range block by block through ImageReadAhead and the target at the same positions
 * through UncachedReader. Deliberate rewrites are turned back via AsBeforeRewrites before
 * comparing. A BlockMismatch is kept for each block whose bytes differ or are missing.
 */
#include "vhdlib/TargetComparison.h"

#include <algorithm>
#include <cstring>

#include "vhdlib/ImageReadAhead.h"
#include "vhdlib/UncachedReader.h"

std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    // memcmp settles the common equal case; std::mismatch only runs once a difference is known, to
    // find where it is.
    if (std::memcmp(a, b, length) == 0) {
        return length;
    }
    return static_cast<std::size_t>(std::mismatch(a, a + length, b).first - a);
}

std::vector<BlockMismatch> CompareImageWithTarget(CVHDFile& image, const ImageComparison& range,
                                                  const std::string& targetPath, const ComparisonProgress& progress) {
    // One zero block, shared by all calls, stands in for unallocated image data when
    // CompareUnallocated is set.
    static const std::vector<std::uint8_t> zeros(kComparisonBlock);
    UncachedReader target(targetPath);
    std::vector<BlockMismatch> mismatches;
    std::vector<std::uint8_t> scratch;
    ImageReadAhead reader(image, range.ImageOffset, range.Length, kComparisonBlock);
    std::uint64_t block = 0;
    for (std::uint64_t position = 0; position < range.Length; position += kComparisonBlock, ++block) {
        // Only the last block can be short: a range of 2.5 blocks ends with a block of half
        // kComparisonBlock.
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kComparisonBlock, range.Length - position));
        const ImageReadAhead::Block& data = reader.Next();
        if (data.Allocated || range.CompareUnallocated) {
            const std::uint8_t* expected = data.Allocated ? data.Data : zeros.data();
            std::size_t got = 0;
            const std::uint8_t* read = target.Read(position, length, got);
            const std::uint8_t* actual = AsBeforeRewrites(range.Rewritten, position, read, got, scratch);
            // Bytes the target lacks, or the image did not give, differ from the first one missing.
            const std::size_t comparable = std::min({got, length, data.Allocated ? data.Got : length});
            const std::size_t first = FirstDifference(expected, actual, comparable);
            if (first < length) {
                mismatches.push_back({block, position, length, position + first});
            }
        }
        if (progress) {
            progress(position + length, range.Length);
        }
    }
    return mismatches;
}
