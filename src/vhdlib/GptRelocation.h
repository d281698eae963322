// A whole disk restored onto a larger disk keeps the GUID partition table of the smaller one: its backup header
// and partition array sit where the source disk ended, its last usable sector is the source's, and the
// protective MBR partition covers only the source's sectors. Partition tools then warn and cannot use the new
// space. Moving the backup copy to the end of the target and updating the primary header and the protective MBR
// gives the table partition tools make for the larger disk (as `sgdisk -e` does).
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "platform/BlockDevice.h"
#include "vhdlib/RewrittenRanges.h"

enum class GptRelocationResult {
    NoGpt,         // no valid primary GPT (an MBR disk, a blank one, a damaged table): nothing was changed
    AlreadyAtEnd,  // the backup header is on the target's last sector: nothing was changed
    Moved,         // the backup copy was moved to the end and the primary header and protective MBR updated
    Failed,        // reading, writing or flushing the target failed; Text says which
};

struct GptRelocation {
    GptRelocationResult Result = GptRelocationResult::NoGpt;
    // What was found or done, for the log; on failure the reason, for the operator.
    std::string Text;
    // Every range written, with the bytes it held before: what a read-back of the restore puts back.
    std::vector<RewrittenRange> Rewritten;
};

// Moves the backup GPT of the disk on `device` (of `diskBytes` bytes, `sectorSize` bytes per logical sector) to
// the disk's end: the partition array and backup header on the last sectors, the primary header's last usable
// and alternate sectors and both CRC32s updated, the protective MBR partition grown to the disk's end (at most
// 0xFFFFFFFF sectors), the old backup header zeroed when no partition covers it. The new backup copy is made
// durable before the primary header points to it, and everything is durable when Moved is answered. Only for a
// disk whose every data block is written and durable.
GptRelocation MoveGptBackupToEnd(BlockDevice& device, std::uint32_t sectorSize, std::uint64_t diskBytes);

// The step that ends a whole-disk restore onto `device` (`diskBytes` long): MoveGptBackupToEnd with the device's
// logical sector size, and a log line saying what it found or did; `rewritten` receives the ranges it changed. False
// when it failed, with `failure` saying, for the operator, that the data was written but the table could not be
// extended: the restore has then failed.
bool ExtendPartitionTableToDiskEnd(BlockDevice& device, std::uint64_t diskBytes, std::string& failure,
                                   std::vector<RewrittenRange>& rewritten);
