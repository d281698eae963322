/*
 * Keeps one SHA-256 digest per streamed block and later reads the restored target back to find
 * blocks that differ. Record appends in the usual in-order case and otherwise inserts or replaces
 * in sorted position. This keeps blocks_ ascending with no number twice, which lets
 * CompareWithTarget walk the target once from start to end. Gaps between recorded blocks can be
 * checked against zeros instead of being skipped.
 */
#include "streaming/StreamedBlockDigests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "vhdlib/UncachedReader.h"

StreamedBlockDigests::Digest StreamedBlockDigests::DigestOf(const std::uint8_t* data, std::size_t length) {
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, full, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    Digest digest;
    // Only the first digest.size() bytes of the SHA-256 output are kept.
    std::copy_n(full, digest.size(), digest.begin());
    return digest;
}

void StreamedBlockDigests::Record(std::uint32_t blockNumber, const std::uint8_t* data, std::size_t length) {
    const Entry entry{blockNumber, static_cast<std::uint32_t>(length), DigestOf(data, length)};
    // Blocks come in order; only a re-synchronised session sends one again.
    if (blocks_.empty() || blocks_.back().Block < blockNumber) {
        blocks_.push_back(entry);
        return;
    }
    // Example: with blocks 3, 5 and 7 recorded, block 5 again replaces its entry, and block 4 is
    // inserted between 3 and 5.
    const auto at = std::lower_bound(blocks_.begin(), blocks_.end(), blockNumber,
                                     [](const Entry& e, std::uint32_t number) { return e.Block < number; });
    if (at != blocks_.end() && at->Block == blockNumber) {
        *at = entry;
    } else {
        blocks_.insert(at, entry);
    }
}

std::vector<BlockMismatch> StreamedBlockDigests::CompareWithTarget(const std::string& targetPath, bool zeroUnallocated,
                                                                   std::uint64_t diskLength,
                                                                   const std::vector<RewrittenRange>& rewritten,
                                                                   const ComparisonProgress& progress) const {
    constexpr std::uint64_t kBlock = std::uint64_t{1} << kBlockShift;
    static const std::vector<std::uint8_t> zeros(kBlock);
    UncachedReader target(targetPath);
    std::vector<BlockMismatch> mismatches;
    std::vector<std::uint8_t> scratch;
    // The min in the progress call caps done at total; with zeroUnallocated, recorded blocks lying
    // past diskLength could otherwise push done beyond it.
    const std::uint64_t total = zeroUnallocated ? diskLength : blocks_.size() * kBlock;
    std::uint64_t done = 0;
    const auto compare = [&](std::uint64_t block, std::uint64_t length, const Digest* expected) {
        const std::uint64_t offset = block << kBlockShift;
        std::size_t got = 0;
        const std::uint8_t* read = target.Read(offset, static_cast<std::size_t>(length), got);
        const std::uint8_t* actual = AsBeforeRewrites(rewritten, offset, read, got, scratch);
        if (expected != nullptr) {
            if (got != length || DigestOf(actual, got) != *expected) {
                // A digest does not say where inside the block the bytes differ.
                mismatches.push_back({block, offset, length, offset});
            }
        } else if (const std::size_t first = FirstDifference(zeros.data(), actual, got); first < length) {
            mismatches.push_back({block, offset, length, offset + first});
        }
        done += length;
        if (progress) {
            progress(std::min(done, total), total);
        }
    };
    std::uint64_t next = 0;  // with zeroUnallocated: the first block not yet compared
    for (const Entry& entry : blocks_) {
        // Example with block size B, diskLength 2.5B and only block 1 recorded: block 0 is
        // compared with zeros over B bytes, block 1 by digest, then the trailing loop compares
        // block 2 with zeros over the last 0.5B.
        for (; zeroUnallocated && next < entry.Block && (next << kBlockShift) < diskLength; ++next) {
            compare(next, std::min(kBlock, diskLength - (next << kBlockShift)), nullptr);
        }
        compare(entry.Block, entry.Length, &entry.Value);
        // Everything up to and including this entry is compared, so gap filling resumes after it.
        next = std::uint64_t{entry.Block} + 1;
    }
    for (; zeroUnallocated && (next << kBlockShift) < diskLength; ++next) {
        compare(next, std::min(kBlock, diskLength - (next << kBlockShift)), nullptr);
    }
    return mismatches;
}
