#include "vhdlib/CRestoreImage.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "logging/ConsoleOutput.h"
#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/DiskSignatureWipe.h"
#include "vhdlib/GptRelocation.h"
#include "vhdlib/ImageReadAhead.h"
#include "vhdlib/PathText.h"
#include "vhdlib/RestoreTargetDevice.h"
#include "vhdlib/VolumeRangeCheck.h"

namespace {

constexpr std::uint64_t kCopyUnit = kVhdBlockSize;

// Roughly megabytes per second over the blocks after the first.
class RestoreSpeed {
public:
    // A block is done: `bytes` count from the second block on; `recompute` after a written block.
    std::int32_t BlockDone(std::uint64_t bytes, bool recompute) {
        const auto now = std::chrono::steady_clock::now();
        if (blocks_++ > 0) {
            elapsed_ += now - previous_;
            bytes_ += bytes;
            if (recompute) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count();
                speed_ = ms < 1 ? 0 : CapRestoreSpeed(bytes_ / static_cast<std::uint64_t>(ms) / 1024);
                resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Progress, "\r%d MB/second", speed_);
            }
        }
        previous_ = now;
        return speed_;
    }

private:
    std::uint64_t blocks_ = 0;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::duration elapsed_{};
    std::chrono::steady_clock::time_point previous_{};
    std::int32_t speed_ = 0;
};

enum class CopyOutcome { Completed, Stopped, Failed };

// Ranges of the target that the image does not supply, zeroed in runs of neighbouring blocks.
class PendingZeros {
public:
    explicit PendingZeros(BlockDevice& device) : device_(device) {}

    // Adds [position, position + length); what was pending is zeroed first when the range does not join it or
    // the run is long enough (one long zeroing call would not notice a cancel for a while).
    bool Add(std::uint64_t position, std::uint64_t length, std::string& error) {
        if (length_ > 0 && (start_ + length_ != position || length_ >= kLongestRun) && !Flush(error)) {
            return false;
        }
        if (length_ == 0) {
            start_ = position;
        }
        length_ += length;
        return true;
    }
    bool Flush(std::string& error) {
        const std::uint64_t length = std::exchange(length_, 0);
        return length == 0 || ZeroDeviceRange(device_.Fd(), start_, length, error);
    }

private:
    static constexpr std::uint64_t kLongestRun = 256 * kCopyUnit;
    BlockDevice& device_;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
};

// The copy loop both restores share: `length` bytes of the image from `imageOffset` onto the device from 0.
// The last block is written only up to the end of the range. Logs with the operation's prefix; a failure leaves
// the system's error number and what failed, for the operator, in `failure`.
struct CopyRequest {
    CRestoreImage& Request;
    CVHDFile& Image;
    BlockDevice& Device;
    std::uint64_t ImageOffset;
    std::uint64_t Length;
    const char* Prefix;
    const char* WriteFailedText;
};

struct CopyFailure {
    std::uint32_t LastError = 0;
    std::string Cause;
};

CopyOutcome CopyImageRange(const CopyRequest& copy, CopyFailure& failure) {
    std::uint32_t& lastError = failure.LastError;
    LOG_SCOPE("CRestoreImage::CopyImageRange");
    RestoreSpeed speedMeter;
    std::int32_t speed = 0;
    std::uint64_t done = 0;
    std::uint64_t total = copy.Length;
    CopyOutcome outcome = CopyOutcome::Completed;
    PendingZeros zeros(copy.Device);
    std::string zeroError;
    auto zeroingFailed = [&](std::uint64_t block) {
        lastError = EIO;
        LogError(copy.Prefix, copy.WriteFailedText, block, " [ LastError: ", lastError, " ] ", zeroError);
        failure.Cause = "Zeroing the target failed: " + zeroError + ".";
        return CopyOutcome::Failed;
    };
    // The chain is read and decoded a few blocks ahead while this thread writes.
    ImageReadAhead reader(copy.Image, copy.ImageOffset, copy.Length, kCopyUnit);
    for (std::uint64_t position = 0, block = 1; position < copy.Length; position += kCopyUnit, ++block) {
        if (copy.Request.CancelRequested.load()) {
            LogWarn(copy.Prefix, "Restore operation cancelled");
            outcome = CopyOutcome::Stopped;
            break;
        }
        const std::uint64_t length = std::min<std::uint64_t>(kCopyUnit, copy.Length - position);
        ImageReadAhead::Block data;
        try {
            data = reader.Next();
        } catch (const CCodeException& e) {
            LogError(copy.Prefix, "Exception [Error :: Reading data block from VHD file Failed] BlockNo :: ", block,
                     " [ LastError: ", e.LastError);
            LogError(copy.Prefix, e.Message);
            lastError = e.LastError;
            failure.Cause = e.Message;
            return CopyOutcome::Failed;
        }
        for (const DamagedBlock& damaged : data.Damaged) {
            LogWarn(copy.Prefix, damaged.Text, " Written as zeros.");
            copy.Request.DamagedBlocks.push_back(damaged);
        }
        if (!data.Allocated) {
            if (copy.Request.ZeroUnallocated && !zeros.Add(position, length, zeroError)) {
                return zeroingFailed(block);
            }
            done += kCopyUnit;
            speed = speedMeter.BlockDone(kCopyUnit, false);
        } else {
            if (data.Got != length || !copy.Device.WriteAt(data.Data, data.Got, position)) {
                lastError = static_cast<std::uint32_t>(data.Got != length ? EIO : copy.Device.Error());
                LogError(copy.Prefix, copy.WriteFailedText, block, " [ LastError: ", lastError);
                failure.Cause = "Writing the target at byte " + std::to_string(position) +
                                " failed: " + std::strerror(static_cast<int>(lastError)) + ".";
                return CopyOutcome::Failed;
            }
            done += data.Got;
            speed = speedMeter.BlockDone(data.Got, true);
        }
        if (copy.Request.OnProgress && !copy.Request.OnProgress(copy.Request.ProgressContext, speed, done, total)) {
            // The caller stopped the copy: what is on the target is not the image.
            outcome = CopyOutcome::Stopped;
            break;
        }
    }
    if (copy.Request.OnProgress) {
        copy.Request.OnProgress(copy.Request.ProgressContext, speed, done, total);
    }
    if (outcome == CopyOutcome::Completed && !zeros.Flush(zeroError)) {
        return zeroingFailed(0);
    }
    if (outcome == CopyOutcome::Completed && !copy.Device.Flush()) {
        lastError = static_cast<std::uint32_t>(copy.Device.Error());
        LogError(copy.Prefix, copy.WriteFailedText, 0, " [ LastError: ", lastError);
        failure.Cause = std::string("Making the written data durable on the target failed: ") +
                        std::strerror(static_cast<int>(lastError)) + ".";
        return CopyOutcome::Failed;
    }
    return outcome;
}

// Opens the chain read-only; its exceptions are logged and raised again. A chain that changed while it was
// opened (Open answers false) cannot be restored: RestoreFailedError with the operation's `failedText`.
void OpenChain(CVHDFile& image, const std::wstring& path, const wchar_t* password, const char* prefix,
               const char* failedText) {
    LOG_SCOPE("CRestoreImage::OpenChain");
    bool opened = false;
    try {
        opened = image.Open(path, true, password);
    } catch (const CCodeException& e) {
        LogError(prefix, "Throwing Exception [Error :: Opening vhd file failed] [ Last Error :: ", e.LastError,
                 " ] \nVhd file ::  ", path);
        throw;
    }
    if (!opened) {
        LogError(prefix, "Throwing Exception [Error :: Opening vhd file failed] \nVhd file ::  ", path);
        RAISE_CODE_EXCEPTION(CCodeException::RestoreFailedError, 0, "%s", failedText);
    }
}

// Erases the signatures of what the target held, so that none of it is found again in a range the image does
// not write. A failure fails the restore before its first block.
void WipeTargetSignatures(RestoreTargetDevice& target, const char* prefix, const char* failedText) {
    std::string error;
    if (WipeDiskSignatures(target.Device().Fd(), error)) {
        return;
    }
    LOG_SCOPE("CRestoreImage::WipeTargetSignatures");
    LogError(prefix, "Erasing the signatures on the target failed: ", error);
    RAISE_CODE_EXCEPTION(CCodeException::RestoreFailedError, EIO, "%s", failedText);
}

// A target smaller than what is restored onto it would take the data only in part: it is refused before
// anything is written.
void RefuseSmallerTarget(const RestoreTargetDevice& target, std::uint64_t needed, const char* prefix) {
    if (target.Size() >= needed) {
        return;
    }
    LOG_SCOPE("CRestoreImage::RefuseSmallerTarget");
    LogError(prefix, "The target holds ", target.Size(), " bytes; the restore writes ", needed);
    RAISE_CODE_EXCEPTION(CCodeException::TargetOpenError, 0, "%s",
                         "The available disk space on the target drive is less than the size of the image to "
                         "restore.");
}

}  // namespace

std::int32_t CapRestoreSpeed(std::uint64_t speed) {
    return speed >= 22 ? 20 : static_cast<std::int32_t>(speed);
}

bool CRestoreImage::RestoreDynamicVhdDiskToPhysicalDisk(const wchar_t* password) {
    LOG_SCOPE("CRestoreImage::RestoreDynamicVhdDiskToPhysicalDisk");
    constexpr const char* prefix = "<CRestoreImage> RestoreDynamicVhdDiskToPhysicalDisk :: ";
    LogInfo("<CRestoreImage> RestoreDynamicVhdDiskToPhysicalDisk :: Start Restoring Disk \nSource ::  ", SourcePath,
            "\nDestination :: ", TargetPath);
    CVHDFile image;
    image.SetSalvage(Salvage);
    OpenChain(image, SourcePath, password, prefix, "Error : Restore Disk Image failed.");
    RestoreTargetDevice target = RestoreTargetDevice::OpenDisk(*storage_, WideToUtf8(TargetPath),
                                                               "Error : Opening Target Harddisk Device Failed %s.");
    const std::uint64_t total = image.Footer().CurrentSize;
    RefuseSmallerTarget(target, total, prefix);
    WipeTargetSignatures(target, prefix, "Error : Restore Disk Image failed.");
    target.DeleteDriveLayout();
    target.UpdateProperties();

    LogInfo(prefix, "Total DiskSize :: ", total, "\nBlocksize :: ", kCopyUnit,
            "\nNo of Blocks to read :: ", (total + kCopyUnit - 1) / kCopyUnit);
    LogInfo(prefix, "Info : Reading from ", SourcePath, " To Disk", TargetPath);
    CopyFailure failure;
    CopyOutcome outcome = CopyImageRange({*this, image, target.Device(), 0, total, prefix,
                                          "Error :: Writing data block to the destination Disk Failed. BlockNo :: "},
                                         failure);
    // On a larger disk, a GUID partition table ends where the image did: its backup copy moves to the disk's end.
    if (outcome == CopyOutcome::Completed &&
        !ExtendPartitionTableToDiskEnd(target.Device(), target.Size(), failure.Cause, PartitionTableRewrites)) {
        failure.LastError = EIO;
        outcome = CopyOutcome::Failed;
    }
    if (outcome == CopyOutcome::Completed) {
        target.UpdateProperties();
        LogInfo(prefix, "Disk Restore has been completed successfully");
    } else if (outcome == CopyOutcome::Stopped) {
        LogWarn(prefix, "Disk Restore has been cancelled");
    } else {
        image.Close();
        LogError(prefix,
                 "Throwing exception. [Error :: Restore Disk Image failed ] [ last Error :: ", failure.LastError);
        RAISE_CODE_EXCEPTION(CCodeException::RestoreFailedError, failure.LastError, "%s %s",
                             "Error : Restore Disk Image failed.", failure.Cause.c_str());
    }
    image.Close();
    if (OnComplete) {
        OnComplete(Job, 0);
    }
    return outcome == CopyOutcome::Completed;
}

bool CRestoreImage::RestoreDynamicVhdFromOffset(const wchar_t* password, std::uint64_t offset, std::uint64_t length) {
    LOG_SCOPE("CRestoreImage::RestoreDynamicVhdFromOffset");
    constexpr const char* prefix = "<CRestoreImage> RestoreDynamicVhdFromOffset :: ";
    // A volume's device path has no trailing separator here, so the path is taken as it is.
    const std::wstring& devicePath = TargetPath;
    LogInfo("<CRestoreImage> RestoreDynamicVhdFromOffset :: Start Restoring volume \nSource ::  ", SourcePath,
            "\nDestination :: ", devicePath);
    CVHDFile image;
    image.SetSalvage(Salvage);
    OpenChain(image, SourcePath, password, prefix, "Error Restore Disk Image failed.");
    const std::string refusal = CheckVolumeRange(image, offset, length);
    if (!refusal.empty()) {
        LogError(prefix, refusal);
        RAISE_CODE_EXCEPTION(CCodeException::InvalidArgumentsError, 0, "%s", refusal.c_str());
    }
    RestoreTargetDevice target = RestoreTargetDevice::OpenVolume(*storage_, WideToUtf8(devicePath),
                                                                 "Error Opening Target Harddisk Device Failed %s.");
    RefuseSmallerTarget(target, length, prefix);
    LogInfo(prefix, "Trying to lock the destination device :: ", devicePath);
    if (!target.LockVolume()) {
        LogWarn(prefix, "Can't able to Lock the device.,Trying to Dismount volume :: ", devicePath);
        target.DismountVolume();
        target.LockDismountedVolume();
    }
    WipeTargetSignatures(target, prefix, "Error Restore Disk Image failed.");
    LogInfo(prefix, "Total DiskSize :: ", length, "\nBlocksize :: ", kCopyUnit,
            "\nNo of Blocks to read :: ", (length + kCopyUnit - 1) / kCopyUnit);
    CopyFailure failure;
    const CopyOutcome outcome =
        CopyImageRange({*this, image, target.Device(), offset, length, prefix,
                        "Error :: Writing data block to the destination volume Failed. BlockNo :: "},
                       failure);
    if (outcome == CopyOutcome::Failed) {
        image.Close();
        LogError(prefix,
                 "Throwing exception. [Error :: Restore Disk Image failed ] [ last Error :: ", failure.LastError);
        RAISE_CODE_EXCEPTION(CCodeException::RestoreFailedError, failure.LastError, "%s %s",
                             "Error Restore Disk Image failed.", failure.Cause.c_str());
    }
    target.UnlockVolume();
    if (outcome == CopyOutcome::Completed) {
        LogInfo(prefix, "Volume Restore has been completed successfully ");
    } else {
        LogWarn(prefix, "Volume Restore has been canceled ");
    }
    image.Close();
    if (OnComplete) {
        OnComplete(Job, 0);
    }
    return outcome == CopyOutcome::Completed;
}
