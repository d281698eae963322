// Merges a VHD chain (a backup image with its increments, possibly compressed and encrypted) into one plain
// dynamic VHD. The runner fills the request and calls MergeToVHD on its worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/RecoveryJob.h"

class CImageAdapter {
public:
    // Before each block: (context, unit size, block index, block count); the unit size found after the call is
    // the copy unit. False ends the merge.
    using ProgressCallback = std::function<bool(void*, std::int32_t&, std::uint64_t&, std::uint64_t&)>;
    using CompleteCallback = std::function<void(RecoveryJob*, int)>;

    ProgressCallback OnProgress;
    void* ProgressContext = nullptr;
    std::atomic<bool> CancelRequested{false};
    RecoveryJob* Job = nullptr;
    CompleteCallback OnComplete;

    // Copies every block some file of the chain at `sourcePath` holds into a new dynamic VHD at `targetPath`.
    // True when every block was copied (an image without blocks gives an empty VHD); false when stopped or a
    // copy failed. Raises MergeSourceOpenError, or MergeTargetCreateError also before anything is written when
    // the target is a file of the chain or exists and is not a regular file.
    bool MergeToVHD(const std::wstring& sourcePath, const std::wstring& targetPath, const wchar_t* password);
};
