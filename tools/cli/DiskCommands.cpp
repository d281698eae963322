// devices, restore-vhd, merge-vhd and export-vmdk: the device list, image restores onto this machine's disks
// and volumes, and the conversions of an image chain to one VHD or a flat VMDK.

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/FailureReport.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressReporter.h"
#include "cli/SalvageReport.h"
#include "cli/VerificationReport.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CImageAdapter.h"
#include "vhdlib/CRestoreImage.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/ImagePartitionTable.h"
#include "vhdlib/OutputFileCheck.h"
#include "vhdlib/PathText.h"
#include "vhdlib/TargetComparison.h"

namespace {

struct ImageArguments {
    std::wstring Image;
    std::optional<std::wstring> Password;
    const wchar_t* PasswordText() const { return Password ? Password->c_str() : nullptr; }
};

ImageArguments ReadImageArguments(const CliArguments& arguments) {
    ImageArguments image;
    image.Image = Utf8ToWide(arguments.Positional()[0]);
    image.Password = PasswordForImage(arguments.Value("--password-file"), image.Image);
    return image;
}

// Progress of a library operation whose total is known from its first report.
class OperationProgress {
public:
    explicit OperationProgress(const char* label) : label_(label) {}
    void Report(std::uint64_t done, std::uint64_t total) {
        if (!reporter_) {
            reporter_.emplace(label_, total);
        }
        reporter_->Update(done);
        done_ = done;
        total_ = total;
    }
    // A completed operation has done its whole total.
    void Finish(bool completed) {
        if (reporter_) {
            reporter_->Finish(completed ? total_ : done_);
        }
    }

private:
    const char* label_;
    std::optional<ProgressReporter> reporter_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

// Runs one library operation that reads `image` and writes `output`: its exit status. A failure names
// the file or device it concerns (FailureReport.h); an operation stopped short names the output.
template <typename Operation>
int RunOperation(OperationProgress& progress, const std::string& image, const std::string& output,
                 const char* incompleteText, Operation operation) {
    try {
        const bool completed = operation();
        progress.Finish(completed);
        if (!completed) {
            std::fprintf(stderr, "%s: %s\n", output.c_str(), incompleteText);
            return 1;
        }
    } catch (const CCodeException& e) {
        // The figures reached end the progress line, so that the message starts on a line of its own.
        progress.Finish(false);
        return ReportFailure(FileConcerned(e, image, output), e);
    }
    return 0;
}

std::string Flags(const DeviceRecord& record) {
    std::string flags;
    auto add = [&](bool set, const char* name) {
        if (set) {
            flags += flags.empty() ? name : std::string(",") + name;
        }
    };
    add(record.HasBootPartition, "boot");
    add(record.HoldsRunningSystem, "running-system");
    add(record.IsDisk && record.NoVolumes, "no-volumes");
    add(record.Compressed, "compressed");
    add(record.HoldsWindowsInstallation, "windows");
    return flags.empty() ? "-" : flags;
}

// The position of the device list entry whose device path is `path`; -1 when none is.
std::int32_t DeviceIndexOf(const std::wstring& path) {
    RecoveryJob job;
    CVhdDllInputManager::DeviceList(job);
    for (const DeviceRecord& record : *job.Devices) {
        if (record.DevicePath == path) {
            return record.Index;
        }
    }
    return -1;
}

// Opens the chain and closes it again, so that the image's own faults (a missing file, a damaged footer, a wrong
// password) are what the operator reads, before anything is said about the target. False after printing one.
bool OpenImageOrReport(const ImageArguments& image) {
    try {
        CVHDFile chain;
        chain.Open(image.Image, true, image.PasswordText());
    } catch (const CCodeException& e) {
        ReportFailure(ChainFileConcerned(WideToUtf8(image.Image)), e);
        return false;
    }
    return true;
}

// --partition N (a partition number of the image's own table, from 1) or OFFSET:LENGTH in bytes. Zero when
// `text` is neither.
std::pair<std::uint64_t, std::uint64_t> ParseRange(const std::string& text, const ImageArguments& image) {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%" SCNu64 ":%" SCNu64 "%n", &offset, &length, &used) == 2 &&
        static_cast<std::size_t>(used) == text.size() && length != 0) {
        return {offset, length};
    }
    std::uint64_t number = 0;
    if (std::sscanf(text.c_str(), "%" SCNu64 "%n", &number, &used) != 1 ||
        static_cast<std::size_t>(used) != text.size() || number == 0) {
        throw UsageError("--partition takes a partition number of the image or OFFSET:LENGTH in bytes");
    }
    CVHDFile chain;
    chain.Open(image.Image, true, image.PasswordText());
    const ImagePartitionTable table = ReadImagePartitionTable(chain);
    if (number > table.Partitions.size()) {
        throw UsageError("the image's partition table has " + std::to_string(table.Partitions.size()) +
                         " partitions, no partition " + text);
    }
    const StoragePartition& partition = table.Partitions[number - 1];
    return {partition.Offset, partition.Length};
}

// The range `range` (a --partition value) names, into `offset` and `length`; both stay 0 without one. 0, or the
// exit status of a failure to read the image's partition table, which is reported.
int ReadRange(const std::optional<std::string>& range, const CliArguments& arguments, const ImageArguments& image,
              std::uint64_t& offset, std::uint64_t& length) {
    if (!range) {
        return 0;
    }
    try {
        std::tie(offset, length) = ParseRange(*range, image);
    } catch (const CCodeException& e) {
        return ReportFailure(ChainFileConcerned(arguments.Positional()[0]), e);
    }
    return 0;
}

bool IsEncrypted(const CVHDFile& chain) {
    for (std::size_t i = 0; i < chain.ChainLength(); ++i) {
        if (chain.ChainEntry(i).Footer.CipherType != VhdCipherNone) {
            return true;
        }
    }
    return false;
}

// The plain output of an encrypted chain holds what the encryption protected: it is created readable by its
// owner only (the process's umask is narrowed for the operation, and a file that is replaced loses the others'
// access first, so no other user can open it meanwhile), and the operator is told it is not encrypted.
class PlainOutputOfEncryptedChain {
public:
    PlainOutputOfEncryptedChain(const ImageArguments& image, const std::string& output) : output_(output) {
        CVHDFile chain;
        chain.Open(image.Image, true, image.PasswordText());
        encrypted_ = IsEncrypted(chain);
        if (encrypted_) {
            oldMask_ = ::umask(077);
            // Only a file the operation may replace: never a file of the chain.
            if (OutputFileRefusal(output, chain).empty()) {
                ::chmod(output.c_str(), 0600);
            }
        }
    }
    ~PlainOutputOfEncryptedChain() {
        if (encrypted_) {
            ::umask(oldMask_);
        }
    }
    PlainOutputOfEncryptedChain(const PlainOutputOfEncryptedChain&) = delete;
    PlainOutputOfEncryptedChain& operator=(const PlainOutputOfEncryptedChain&) = delete;

    // Said once the output is complete.
    void Tell() const {
        if (encrypted_) {
            std::fprintf(stderr, "%s: the output is not encrypted; it is readable by its owner only (mode 0600)\n",
                         output_.c_str());
        }
    }

private:
    bool encrypted_ = false;
    std::string output_;
    mode_t oldMask_ = 0;
};

// Reads `target` back from its byte 0 and compares it with the range of the image that was restored onto it (the
// whole virtual disk when `length` is 0), with the ranges the restore rewrote on purpose afterwards as they were
// before: exit status 0 when equal, 4 when blocks differ, 1 on a failing read.
int VerifyTarget(const ImageArguments& image, const std::string& target, std::uint64_t offset, std::uint64_t length,
                 bool zeroUnallocated, bool salvage, const std::vector<RewrittenRange>& rewritten) {
    try {
        CVHDFile chain;
        chain.SetSalvage(salvage);
        chain.Open(image.Image, true, image.PasswordText());
        const std::uint64_t size = chain.Footer().CurrentSize;
        if (offset > size || (length != 0 && length > size - offset)) {
            throw UsageError("--partition lies beyond the image's end");
        }
        const ImageComparison range{offset, length != 0 ? length : size, zeroUnallocated, rewritten};
        ChangeTargetBeforeVerification(target);
        OperationProgress progress("verify");
        const std::vector<BlockMismatch> mismatches = CompareImageWithTarget(
            chain, range, target, [&](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); });
        progress.Finish(true);
        return ReportVerification(target, mismatches);
    } catch (const CCodeException& e) {
        return ReportFailure(FileConcerned(e, WideToUtf8(image.Image), target), e);
    }
}

}  // namespace

int RunDevices(const CliArgs& args) {
    const CliArguments arguments(args, {});
    if (!arguments.Positional().empty()) {
        throw UsageError("no arguments expected");
    }
    RecoveryJob job;
    CVhdDllInputManager::DeviceList(job);
    std::printf("%-5s %-20s %-26s %-4s %-16s %-20s %s\n", "INDEX", "NAME", "DESCRIPTION", "DISK", "LABEL", "DEVICE",
                "FLAGS");
    for (const DeviceRecord& record : *job.Devices) {
        std::printf("%-5d %-20s %-26s %-4d %-16s %-20s %s\n", record.Index, WideToUtf8(record.DisplayName).c_str(),
                    WideToUtf8(record.Description).c_str(), record.DiskNumber,
                    record.Label.empty() ? "-" : WideToUtf8(record.Label).c_str(),
                    WideToUtf8(record.DevicePath).c_str(), Flags(record).c_str());
    }
    return 0;
}

int RunRestoreVhd(const CliArgs& args) {
    const CliArguments arguments(args, {"--target", "--partition", "--password-file"},
                                 {"--zero-unallocated", "--salvage", "--verify"});
    const std::optional<std::string> target = arguments.Value("--target");
    if (arguments.Positional().size() != 1 || !target) {
        throw UsageError("IMAGE and --target DEVICE expected");
    }
    const std::optional<std::string> range = arguments.Value("--partition");
    const ImageArguments image = ReadImageArguments(arguments);
    if (!OpenImageOrReport(image)) {
        return 1;
    }
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (const int status = ReadRange(range, arguments, image, offset, length); status != 0) {
        return status;
    }
    const std::wstring targetPath = Utf8ToWide(*target);

    // The check takes the target by its position in the device list; when loop devices come or go meanwhile
    // the position moves, and the check is made again.
    std::wstring message;
    bool accepted = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::int32_t index = DeviceIndexOf(targetPath);
        if (index < 0) {
            std::fprintf(stderr, "%s is not a disk or volume of this machine (see resurgo-cli devices)\n",
                         target->c_str());
            return 1;
        }
        message.clear();
        accepted = CVhdDllInputManager::ValidateRestoreTarget(
            image.Image, index, !range, length, image.Password ? WideToUtf8(*image.Password) : std::string(), message,
            false, 0.0, offset);
        if (DeviceIndexOf(targetPath) == index) {
            break;
        }
    }
    if (!accepted) {
        std::fprintf(stderr, "%s: %s\n", target->c_str(),
                     message.empty() ? "The restore target was refused." : WideToUtf8(message).c_str());
        return 1;
    }

    CRestoreImage request;
    request.SourcePath = image.Image;
    request.TargetPath = targetPath;
    request.ZeroUnallocated = arguments.Flag("--zero-unallocated");
    request.Salvage = arguments.Flag("--salvage");
    OperationProgress progress("restore-vhd");
    request.OnProgress = [&](void*, std::int32_t&, std::uint64_t& done, std::uint64_t& total) {
        progress.Report(done, total);
        return true;
    };
    const int status =
        RunOperation(progress, arguments.Positional()[0], *target, "The restore was stopped before it completed.", [&] {
            return range ? request.RestoreDynamicVhdFromOffset(image.PasswordText(), offset, length)
                         : request.RestoreDynamicVhdDiskToPhysicalDisk(image.PasswordText());
        });
    if (status != 0) {
        return status;
    }
    const int salvaged = ReportSalvagedBlocks(request.DamagedBlocks);
    if (!arguments.Flag("--verify")) {
        return salvaged;
    }
    const int verified = VerifyTarget(image, *target, offset, length, request.ZeroUnallocated, request.Salvage,
                                      request.PartitionTableRewrites);
    return verified != 0 ? verified : salvaged;
}

int RunVerify(const CliArgs& args) {
    const CliArguments arguments(args, {"--target", "--partition", "--password-file"}, {"--zero-unallocated"});
    const std::optional<std::string> target = arguments.Value("--target");
    if (arguments.Positional().size() != 1 || !target) {
        throw UsageError("IMAGE and --target DEVICE expected");
    }
    const ImageArguments image = ReadImageArguments(arguments);
    const std::optional<std::string> range = arguments.Value("--partition");
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (const int status = ReadRange(range, arguments, image, offset, length); status != 0) {
        return status;
    }
    return VerifyTarget(image, *target, offset, length, arguments.Flag("--zero-unallocated"), false, {});
}

int RunMergeVhd(const CliArgs& args) {
    const CliArguments arguments(args, {"--password-file"});
    if (arguments.Positional().size() != 2) {
        throw UsageError("IMAGE and OUT.vhd expected");
    }
    const ImageArguments image = ReadImageArguments(arguments);
    const std::string& output = arguments.Positional()[1];
    if (!OpenImageOrReport(image)) {
        return 1;
    }
    const PlainOutputOfEncryptedChain plainOutput(image, output);
    CImageAdapter adapter;
    OperationProgress progress("merge-vhd");
    adapter.OnProgress = [&](void*, std::int32_t& unit, std::uint64_t& index, std::uint64_t& count) {
        const auto bytes = static_cast<std::uint64_t>(unit);
        progress.Report(index * bytes, count * bytes);
        return true;
    };
    const int status = RunOperation(progress, arguments.Positional()[0], output, "The merge did not complete.", [&] {
        return adapter.MergeToVHD(image.Image, Utf8ToWide(output), image.PasswordText());
    });
    if (status == 0) {
        plainOutput.Tell();
    }
    return status;
}

int RunExportVmdk(const CliArgs& args) {
    const CliArguments arguments(args, {"--password-file"});
    if (arguments.Positional().size() != 2) {
        throw UsageError("IMAGE and OUT.vmdk expected");
    }
    const ImageArguments image = ReadImageArguments(arguments);
    const std::string& output = arguments.Positional()[1];
    if (!OpenImageOrReport(image)) {
        return 1;
    }
    const PlainOutputOfEncryptedChain plainOutput(image, output);
    CRestoreImage request;
    OperationProgress progress("export-vmdk");
    request.OnProgress = [&](void*, std::int32_t&, std::uint64_t& done, std::uint64_t& total) {
        progress.Report(done, total);
        return true;
    };
    const int status = RunOperation(progress, arguments.Positional()[0], output, "The export did not complete.", [&] {
        return request.RestoreDynamicVhdToFixedFile(image.Image, Utf8ToWide(output), image.PasswordText());
    });
    if (status == 0) {
        plainOutput.Tell();
    }
    return status;
}
