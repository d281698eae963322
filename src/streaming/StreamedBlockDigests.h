// Digests of the decoded blocks a streamed restore wrote, kept so that the target can be read back afterwards and
// compared without the stream: 128 bits of SHA-256 and the block number per block, 20 bytes per 512 KiB block
// (about 40 MB for a terabyte disk). A block written again (after the session re-synchronised) keeps its last
// digest. Recorded by the restore's write thread, compared once the restore has ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vhdlib/TargetComparison.h"

class StreamedBlockDigests {
public:
    static constexpr int kBlockShift = 19;  // block n starts at n x 512 KiB

    void Record(std::uint32_t blockNumber, const std::uint8_t* data, std::size_t length);
    std::size_t Count() const { return blocks_.size(); }

    // The recorded blocks whose bytes on `targetPath` differ from what was written. With `zeroUnallocated`, every
    // other block up to `diskLength` must read as zeros (the restore zeroed what the stream did not supply);
    // otherwise those blocks are not compared. `rewritten`: ranges changed on purpose after the blocks were
    // written, compared as they were. Block numbers in the answer are the stream's. Raises std::runtime_error when
    // the target cannot be read.
    std::vector<BlockMismatch> CompareWithTarget(const std::string& targetPath, bool zeroUnallocated,
                                                 std::uint64_t diskLength, const std::vector<RewrittenRange>& rewritten,
                                                 const ComparisonProgress& progress = {}) const;

private:
    using Digest = std::array<std::uint8_t, 16>;
    struct Entry {
        std::uint32_t Block;
        std::uint32_t Length;
        Digest Value;
    };
    static Digest DigestOf(const std::uint8_t* data, std::size_t length);

    std::vector<Entry> blocks_;  // ordered by block number
};
