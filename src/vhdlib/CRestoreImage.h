// Writes the virtual disk of a VHD chain onto a device of this machine: the whole image onto a whole disk, or
// one partition's range of the image onto an existing volume; and exports a chain as a flat VMDK. The runner
// fills the request, calls one operation on its worker thread and discards the request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/RecoveryJob.h"
#include "vhdlib/DamagedBlock.h"
#include "vhdlib/RewrittenRanges.h"
#include "vhdlib/StorageSystem.h"

class CRestoreImage {
public:
    // Progress after every block and once after the loop: (context, speed, bytes done, total bytes); false ends
    // the copy.
    using ProgressCallback = std::function<bool(void*, std::int32_t&, std::uint64_t&, std::uint64_t&)>;
    // Called once when an operation ends without raising: (job, 0).
    using CompleteCallback = std::function<void(RecoveryJob*, int)>;

    // Set by another thread to stop the running restore; read once per block.
    std::atomic<bool> CancelRequested{false};
    ProgressCallback OnProgress;
    void* Reserved = nullptr;
    void* ProgressContext = nullptr;
    RecoveryJob* Job = nullptr;
    CompleteCallback OnComplete;
    std::wstring SourcePath;  // the newest file of the chain
    std::wstring TargetPath;  // a disk's device node, or a volume's device path
    // Ranges that no file of the chain holds are zeroed on the target, so that it ends byte-identical to the
    // image; otherwise they are skipped and keep what the target held there (the fast default).
    bool ZeroUnallocated = false;
    // Salvage (resurgo-cli only, never the wizard): damaged blocks of the chain are written as zeros and listed
    // in DamagedBlocks instead of failing the restore.
    bool Salvage = false;
    std::vector<DamagedBlock> DamagedBlocks;
    // What extending the partition table to a larger disk's end rewrote after the data was written.
    std::vector<RewrittenRange> PartitionTableRewrites;

    CRestoreImage() = default;
    // The storage the targets are found on (tests may give their own).
    explicit CRestoreImage(StorageSystem& storage) : storage_(&storage) {}

    // Restores the whole image onto the disk TargetPath. True when completed, false when stopped (cancel or a
    // refusing progress callback); raises CCodeException on failure, also for a failure half-way. A disk smaller
    // than the image is refused (TargetOpenError) before anything is written. Before the first block, every
    // signature on the disk (partition tables at both ends, filesystem and RAID superblocks) is erased, so that
    // nothing of what the disk held is found again where the image leaves ranges unwritten. On a disk larger than
    // the image, a GUID partition table is extended to the disk's end once the data is durable.
    bool RestoreDynamicVhdDiskToPhysicalDisk(const wchar_t* password);
    // Restores `length` bytes of the virtual disk from byte `offset` onto the volume TargetPath. Same results.
    // Before anything is written, a range that CheckVolumeRange refuses raises InvalidArgumentsError with its
    // reason, and a volume shorter than the range TargetOpenError. The volume's signatures are erased before
    // the first block.
    bool RestoreDynamicVhdFromOffset(const wchar_t* password, std::uint64_t offset, std::uint64_t length);

    // Exports the chain at `sourcePath` as a flat VMDK: the data file named after `targetPath` with "-flat"
    // and its descriptor made from vmdk.tpl.
    bool RestoreDynamicVhdToFixedFile(const std::wstring& sourcePath, const std::wstring& targetPath,
                                      const wchar_t* password);
    // Renames the flat file `flatPath` to its "-flat.vmdk" name and writes the descriptor beside it.
    static bool CreateVmdkInfoFile(const std::wstring& flatPath, unsigned heads, unsigned sectorsPerTrack);

private:
    StorageSystem* storage_ = &DefaultStorageSystem();
};

// The restore speed as shown: values of 22 and more are shown as 20.
std::int32_t CapRestoreSpeed(std::uint64_t speed);
