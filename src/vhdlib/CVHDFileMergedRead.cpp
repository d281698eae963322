// CVHDFile: reading the virtual disk, each sector from the newest chain file that holds it.
#include <algorithm>
#include <cstring>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/FileIo.h"

bool CVHDFile::Read(void* buffer, std::uint64_t offset, std::size_t length, std::size_t& bytesRead) {
    LOG_SCOPE("CVHDFile::Read");
    bytesRead = 0;
    if (chain_.empty()) {
        RAISE_CODE_EXCEPTION(CCodeException::IncorrectStateError, 0,
                             "Error : IncorrectState Error. Image has been corrupted or missing. _LINE_ %d", __LINE__);
    }
    const std::uint64_t size = Footer().CurrentSize;
    if (offset >= size) {
        RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0,
                             "Error : InvalidArgumentsError exception. _LINE_ %d", __LINE__);
    }
    const std::uint64_t end = std::min<std::uint64_t>(size, offset + length);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t at = offset; at < end;) {
        const auto block = static_cast<std::uint32_t>(at / kVhdBlockSize);
        const std::size_t inBlock = at % kVhdBlockSize;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize - inBlock, end - at));
        if (count == kVhdBlockSize) {
            // A whole block is decoded straight into the caller's buffer.
            ReadMergedBlock(block, 0, out, true);
        } else {
            ReadMergedBlock(block, static_cast<std::uint32_t>(inBlock / kVhdSectorSize), blockBuffer_.data(), false);
            std::memcpy(out, blockBuffer_.data() + inBlock, count);
        }
        out += count;
        at += count;
        bytesRead += count;
    }
    return true;
}

bool CVHDFile::ParentsMayHold(std::uint32_t block) const {
    return std::any_of(chain_.begin() + 1, chain_.end(), [block](const ChainFile& file) {
        // A block beyond a parent's table is still looked up there, so that the lookup raises.
        return file.Footer.IsFixed() || block >= file.BlockCount() || file.StoresBlock(block);
    });
}

bool CVHDFile::StoredAsIs(std::size_t chainIndex) const {
    return cipherType_ == VhdCipherNone && !chain_[chainIndex].Footer.IsCompressed();
}

void CVHDFile::CopyBlockSectors(std::uint32_t block, const StoredBlock& where, std::size_t chainIndex,
                                const SectorSet& sectors, std::uint8_t* target, std::uint8_t* scratch) {
    // Beyond a few runs, one read of the whole block costs less than a read per run.
    constexpr std::uint32_t kMostRunReads = 16;
    if (!where.Stored || where.Damaged) {
        CopySectors(target, nullptr, sectors);
    } else if (StoredAsIs(chainIndex) && sectors.RunCount() <= kMostRunReads) {
        const ChainFile& file = chain_[chainIndex];
        sectors.ForEachRun([&](std::uint32_t first, std::uint32_t count) {
            const std::size_t at = std::size_t{first} * kVhdSectorSize;
            const std::size_t bytes = std::size_t{count} * kVhdSectorSize;
            const ssize_t got = ReadAt(file.Handle, target + at, bytes, where.DataOffset + at);
            if (got < 0) {
                RaiseReadError(block, file);
            }
            std::memset(target + at + got, 0, bytes - static_cast<std::size_t>(got));
        });
    } else {
        DecodeBlock(block, where, chainIndex, scratch);
        CopySectors(target, scratch, sectors);
    }
}

// Each sector comes from the newest file that holds it, and from the newest file's block when no file holds it.
// Parents are consulted in order, each only while some sector from `firstSector` on is still missing. To copy
// and read as little as possible, the block that supplies most sectors is decoded straight into `target`: the
// newest file's when it holds at least half of them (or when `target` is the work buffer the newest file's
// block would otherwise wait in), else the first parent's that stores the block; the other files give only
// their own sectors, read straight from a file that stores its blocks as they are. Some parent stores the
// block: only such a parent can take sectors off `missing`, and ParentsMayHold found one (or one whose lookup
// raises).
void CVHDFile::ReadMergedBlock(std::uint32_t block, std::uint32_t firstSector, std::uint8_t* target,
                               bool targetIsCallers) {
    const StoredBlock newest = LocateBlock(block, mergedBitmap_.data(), 0);
    SectorSet scanned = SectorSet::From(firstSector);
    const auto sectorsInDisk =
        static_cast<std::uint32_t>((BlockBytesInDisk(block) + kVhdSectorSize - 1) / kVhdSectorSize);
    if (sectorsInDisk < kVhdSectorsPerBlock) {
        // The disk ends inside this block: no parent is looked up for the sectors beyond its end.
        scanned = scanned.Without(SectorSet::From(sectorsInDisk));
    }
    const SectorSet held = scanned & SectorSet::FromBitmap(mergedBitmap_.data());
    SectorSet missing = scanned.Without(held);
    if (missing.Empty() || !ParentsMayHold(block)) {
        DecodeBlock(block, newest, 0, target);
        return;
    }
    bool filled = !targetIsCallers || 2 * held.Count() >= scanned.Count();
    // A block that must be decoded is decoded before any parent is looked at, as the chain's order has it.
    const bool newestWaits = !filled && newest.Stored && !StoredAsIs(0);
    if (filled) {
        DecodeBlock(block, newest, 0, target);
    } else if (newestWaits) {
        DecodeBlock(block, newest, 0, blockBuffer_.data());
    }
    for (std::size_t parent = 1; parent < chain_.size() && !missing.Empty(); ++parent) {
        const StoredBlock where = LocateBlock(block, parentBitmap_.data(), parent);
        const SectorSet taken = missing & SectorSet::FromBitmap(parentBitmap_.data());
        if (where.Stored && !filled) {
            DecodeBlock(block, where, parent, target);
            const SectorSet newestOwn = scanned.Without(taken);
            if (newestWaits) {
                CopySectors(target, blockBuffer_.data(), newestOwn);
            } else {
                CopyBlockSectors(block, newest, 0, newestOwn, target, blockBuffer_.data());
            }
            filled = true;
        } else if (where.Stored) {
            CopyBlockSectors(block, where, parent, taken, target, parentBlockBuffer_.data());
        }
        missing = missing.Without(taken);
    }
}
