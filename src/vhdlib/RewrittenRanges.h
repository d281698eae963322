// Ranges of a restored target that a later step of the restore rewrote on purpose (the partition table extended
// to a larger disk's end), with the bytes the restore had put there. A read-back that checks what the restore
// wrote puts those bytes back before it compares, so that the deliberate change is not taken for damage.
#pragma once

#include <cstdint>
#include <vector>

struct RewrittenRange {
    std::uint64_t Offset = 0;
    std::vector<std::uint8_t> Before;
};

// `data` holds `length` bytes read from the target at `offset`. Where a rewritten range overlaps them: a copy in
// `scratch` holding the bytes from before the rewrite; otherwise `data` itself.
const std::uint8_t* AsBeforeRewrites(const std::vector<RewrittenRange>& rewrites, std::uint64_t offset,
                                     const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& scratch);
