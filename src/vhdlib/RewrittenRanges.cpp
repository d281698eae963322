/*
 * Restores the pre-rewrite bytes over any overlap, copying `data` into `scratch` once on the first
 * overlap.
 */
#include "vhdlib/RewrittenRanges.h"

#include <algorithm>
#include <cstring>

const std::uint8_t* AsBeforeRewrites(const std::vector<RewrittenRange>& rewrites, std::uint64_t offset,
                                     const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& scratch) {
    const std::uint8_t* result = data;
    for (const RewrittenRange& range : rewrites) {
        // For a read at 4096 of 4096 bytes and a 1024-byte range at 7680, this copies 512 bytes
        // into scratch at 3584.
        const std::uint64_t start = std::max(offset, range.Offset);
        const std::uint64_t end = std::min(offset + length, range.Offset + range.Before.size());
        if (start >= end) {
            continue;
        }
        if (result == data) {
            scratch.assign(data, data + length);
            result = scratch.data();
        }
        std::memcpy(scratch.data() + (start - offset), range.Before.data() + (start - range.Offset), end - start);
    }
    return result;
}
