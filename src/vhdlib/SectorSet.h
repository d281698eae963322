// The sectors of one image block as a set of 1024 bits, worked on 64 sectors at a time. A block's sector bitmap
// holds bit 0x80 of its first byte for sector 0; loading eight bitmap bytes big-endian keeps that order, so
// sector 64w + i is bit 63 - i of word w.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "vhdlib/BigEndian.h"
#include "vhdlib/VhdConstants.h"

class SectorSet {
public:
    static constexpr std::uint32_t kWords = kVhdSectorsPerBlock / 64;

    // The sectors whose bits are set in the first 128 bytes of a block's bitmap.
    static SectorSet FromBitmap(const std::uint8_t* bitmap) {
        SectorSet set;
        for (std::uint32_t w = 0; w < kWords; ++w) {
            set.words_[w] = LoadBe64(bitmap + 8 * w);
        }
        return set;
    }

    // Sectors first .. kVhdSectorsPerBlock - 1.
    static SectorSet From(std::uint32_t first) {
        SectorSet set;
        for (std::uint32_t w = 0; w < kWords; ++w) {
            const std::uint32_t start = w * 64;
            set.words_[w] = first <= start        ? ~std::uint64_t{0}
                            : first >= start + 64 ? 0
                                                  : ~std::uint64_t{0} >> (first - start);
        }
        return set;
    }

    SectorSet operator&(const SectorSet& other) const {
        SectorSet set;
        for (std::uint32_t w = 0; w < kWords; ++w) {
            set.words_[w] = words_[w] & other.words_[w];
        }
        return set;
    }
    SectorSet& operator|=(const SectorSet& other) {
        for (std::uint32_t w = 0; w < kWords; ++w) {
            words_[w] |= other.words_[w];
        }
        return *this;
    }
    // The sectors of this set that are not in `other`.
    SectorSet Without(const SectorSet& other) const {
        SectorSet set;
        for (std::uint32_t w = 0; w < kWords; ++w) {
            set.words_[w] = words_[w] & ~other.words_[w];
        }
        return set;
    }

    bool Empty() const { return Count() == 0; }
    std::uint32_t Count() const {
        std::uint32_t count = 0;
        for (const std::uint64_t word : words_) {
            count += static_cast<std::uint32_t>(std::popcount(word));
        }
        return count;
    }

    std::uint32_t RunCount() const {
        std::uint32_t runs = 0;
        ForEachRun([&runs](std::uint32_t, std::uint32_t) { ++runs; });
        return runs;
    }

    // Calls visit(firstSector, sectorCount) for each run of consecutive sectors in the set, in order.
    template <typename Visit>
    void ForEachRun(Visit&& visit) const {
        std::uint32_t s = 0;
        while (s < kVhdSectorsPerBlock) {
            s = NextFrom(s, true);
            if (s == kVhdSectorsPerBlock) {
                return;
            }
            const std::uint32_t end = NextFrom(s, false);
            visit(s, end - s);
            s = end;
        }
    }

private:
    // The first sector at or after `s` whose membership is `member`; kVhdSectorsPerBlock when there is none.
    std::uint32_t NextFrom(std::uint32_t s, bool member) const {
        while (s < kVhdSectorsPerBlock) {
            const std::uint32_t w = s / 64;
            const std::uint64_t word = (member ? words_[w] : ~words_[w]) << (s % 64);
            if (word != 0) {
                return s + static_cast<std::uint32_t>(std::countl_zero(word));
            }
            s = (w + 1) * 64;
        }
        return kVhdSectorsPerBlock;
    }

    std::array<std::uint64_t, kWords> words_{};
};

// Copies the sectors of `sectors` from the block at `from` into the block at `to`; a null `from` stands for a
// block of zeros.
inline void CopySectors(std::uint8_t* to, const std::uint8_t* from, const SectorSet& sectors) {
    sectors.ForEachRun([&](std::uint32_t first, std::uint32_t count) {
        const std::size_t at = std::size_t{first} * kVhdSectorSize;
        const std::size_t bytes = std::size_t{count} * kVhdSectorSize;
        if (from == nullptr) {
            std::memset(to + at, 0, bytes);
        } else {
            std::memcpy(to + at, from + at, bytes);
        }
    });
}
