/*
 * Merges a VHD chain into one new dynamic VHD. The chain is opened read-only, the target is
 * checked and created, and the target is registered as an incomplete output that is removed unless
 * the merge succeeds. Each allocated copy unit is then read into one buffer and written at the
 * same offset. The progress callback runs before every block and can stop the merge or change the
 * unit size. Both files are closed and the completion callback runs whatever the result.
 */
#include "vhdlib/CImageAdapter.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/OutputFileCheck.h"
#include "vhdlib/PathText.h"

namespace {

// The progress callback's unit size is clamped to this buffer.
constexpr std::size_t kCopyBufferSize = 786432;

}  // namespace

bool CImageAdapter::MergeToVHD(const std::wstring& sourcePath, const std::wstring& targetPath,
                               const wchar_t* password) {
    LOG_SCOPE("CImageAdapter::MergeToVHD");
    constexpr const char* prefix = "<CImageAdapter> MergeToVHD :: ";
    LogInfo(prefix, "Opening the Source Vhd file :: ", sourcePath);
    CVHDFile source;
    try {
        // Nothing is written into the source: every file of the chain is opened read-only.
        if (!source.Open(sourcePath, true, password)) {
            LogError(prefix, "Exit from Merge vhd process. [Error :: Opening the Source Vhd fails.]");
            return false;
        }
    } catch (const CCodeException& e) {
        LogError(prefix, "Throwing exception. Opening Source Vhd Fails. [Last Error :: ", e.LastError);
        RAISE_CODE_EXCEPTION(CCodeException::MergeSourceOpenError, static_cast<std::uint32_t>(errno),
                             "Throwing exception. Opening SourceVHD Fails.");
    }
    // The virtual size sets both the target's size and where copying ends.
    const std::uint64_t total = source.Footer().CurrentSize;
    LogInfo(prefix, "Creating destination VHD file :: ", targetPath);
    // A non-empty refusal stops the merge before any target file is created.
    const std::string refusal = OutputFileRefusal(WideToUtf8(targetPath), source);
    if (!refusal.empty()) {
        LogError(prefix, "Throwing exception.Creating destination VHD Failed :: ", targetPath, " ", refusal);
        RAISE_CODE_EXCEPTION(CCodeException::MergeTargetCreateError, 0,
                             "Throwing exception. Create destVHD Fails %s. %s", WideToUtf8(targetPath).c_str(),
                             refusal.c_str());
    }
    // Declared before the target, so that the target is closed before a merge that did not complete removes it.
    IncompleteOutputs outputs;
    CVHDFile target;
    try {
        if (!target.Create(targetPath, total, false, kVhdBlockSize)) {
            LogError(prefix, "Exit from Merge vhd process. [Error :: Creating the Target Vhd fails.]");
            return false;
        }
        // Registered only after Create succeeds. Unless Keep is called, the target is removed when
        // `outputs` goes out of scope.
        outputs.Add(WideToUtf8(targetPath));
    } catch (const CCodeException& e) {
        LogError(prefix, "Throwing exception.Creating destination VHD Failed :: ", targetPath,
                 " [ Last Error :: ", e.LastError);
        RAISE_CODE_EXCEPTION(CCodeException::MergeTargetCreateError, static_cast<std::uint32_t>(errno),
                             "Throwing exception. Create destVHD Fails %s.", WideToUtf8(targetPath).c_str());
    }
    std::uint64_t count =
        source.Footer().IsFixed() ? (total + kVhdBlockSize - 1) / kVhdBlockSize : source.ChainEntry(0).BlockCount();
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    std::vector<std::uint8_t> bitmap(kVhdBitmapSize);
    LogInfo(prefix, "Starting READ/WRITE operation.\n Blocks Count :: ", count);
    // An image with no allocated block merges into an empty dynamic VHD: nothing to copy is no failure.
    bool result = true;
    for (std::uint64_t block = 0; block < count; ++block) {
        // Checked before each block, so a cancel is seen within one copy unit.
        if (CancelRequested.load()) {
            LogInfo(prefix, "Restore operation Cancelled(1)");
            // A merge stopped half-way is not a merged image.
            result = false;
            break;
        }
        std::int32_t unit = static_cast<std::int32_t>(kVhdBlockSize);
        std::uint64_t index = block;
        // `index` is a copy, so the loop counter is not changed by the callback; only `unit` is
        // used afterwards.
        if (OnProgress && !OnProgress(ProgressContext, unit, index, count)) {
            result = false;
            break;
        }
        // The unit comes back from the callback: it must fit the buffer.
        const std::uint64_t size = static_cast<std::uint64_t>(std::clamp<std::int32_t>(unit, 1, kCopyBufferSize));
        // The offset is the block number times the current unit size, and an offset at or past the
        // virtual size ends the copy.
        const std::uint64_t offset = block * size;
        if (offset >= total) {
            break;
        }
        // A range no file of the chain holds gets no Write call.
        if (!source.IsRangeAllocated(offset, size)) {
            continue;
        }
        std::size_t got = 0;
        // The last unit is trimmed to the virtual size, so only the bytes before the end are read.
        result = source.Read(buffer.data(), offset, static_cast<std::size_t>(std::min(size, total - offset)), got);
        if (!result) {
            LogError(prefix,
                     "Exception while reading from the source vhd [Error :: Reading from the source vhd  FAILED] \n "
                     "Block No :: ",
                     block);
            break;
        }
        std::size_t written = 0;
        // Writes exactly the byte count that the read returned.
        result = target.Write(buffer.data(), offset, got, written);
        if (!result) {
            LogError(prefix,
                     "Exception while  writing to the destination Vhd [Error :: writing to the destination vhd  "
                     "FAILED] \n Block No :: ",
                     block);
            break;
        }
    }
    LogInfo(prefix, "Deleting PBlockData");
    buffer.clear();
    LogInfo(prefix, "Deleting PSectorBitMap");
    bitmap.clear();
    // Both files are closed before the completion callback and before `outputs` can remove the
    // target.
    source.Close();
    target.Close();
    if (OnComplete) {
        // Called with 0 whether the merge succeeded, was stopped or failed.
        OnComplete(Job, 0);
    }
    LogInfo(prefix, "Merge to VHD operation completed.");
    if (result) {
        // Only a merge that ran to the end keeps the target file.
        outputs.Keep();
    }
    return result;
}
