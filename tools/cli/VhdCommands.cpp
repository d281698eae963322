// vhd-info and vhd-cat: inspect an image chain and write out its whole virtual disk (with --salvage, damaged
// blocks as zeros, listed at the end, exit status 3).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/FailureReport.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressReporter.h"
#include "cli/SalvageReport.h"
#include "cli/VerificationReport.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/ImageReadAhead.h"
#include "vhdlib/OutputFileCheck.h"
#include "vhdlib/PathText.h"
#include "vhdlib/TargetComparison.h"

namespace {

const char* DiskTypeName(std::uint32_t type) {
    switch (type) {
        case FIXED_HARD_DISK:
            return "fixed";
        case DYNAMIC_HARD_DISK:
            return "dynamic";
        default:
            return "differencing";
    }
}

std::string CompressionName(const VhdFooter& footer, std::uint8_t chainCompressionKind) {
    if (footer.IsFixed() || !footer.IsCompressed()) {
        return "none";
    }
    // The newest file's kind governs the whole chain.
    return std::string(chainCompressionKind == kVhdCompressionKindLz4 ? "lz4" : "zlib") + "(level " +
           std::to_string(footer.CompressionLevel) + ")";
}

const char* CipherName(std::uint8_t type) {
    static constexpr const char* kNames[] = {"none", "blowfish", "3des", "aes-128", "aes-192", "aes-256"};
    return type < std::size(kNames) ? kNames[type] : "unknown";
}

// Opens the chain read-only with the password from the usual sources; a library error is printed and becomes
// exit status 1.
bool OpenChain(CVHDFile& image, const std::string& path, const CliArguments& arguments) {
    const std::wstring widePath = Utf8ToWide(path);
    const std::optional<std::wstring> password = PasswordForImage(arguments.Value("--password-file"), widePath);
    if (!image.Open(widePath, true, password ? password->c_str() : nullptr)) {
        std::fprintf(stderr, "%s: the image chain changed while it was opened\n", path.c_str());
        return false;
    }
    return true;
}

const std::uint8_t* ZeroBlock() {
    static const std::vector<std::uint8_t> zeros(kVhdBlockSize);
    return zeros.data();
}

// Writes the 4 KiB pieces of `data` that hold anything but zeros into a file that started empty, each run of
// such pieces with one call: the pieces left out stay holes, which read as zeros, and writing them would cost
// as much as writing data. False, with errno set, when a write fails.
bool WriteSparse(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
    constexpr std::size_t kPiece = 4096;
    const auto isZero = [&](std::size_t at) {
        const std::size_t piece = std::min(kPiece, length - at);
        return std::memcmp(data + at, ZeroBlock(), piece) == 0;
    };
    for (std::size_t at = 0; at < length;) {
        while (at < length && isZero(at)) {
            at += kPiece;
        }
        const std::size_t start = std::min(at, length);
        while (at < length && !isZero(at)) {
            at += kPiece;
        }
        at = std::min(at, length);
        if (at > start && !WriteAt(fd, data + start, at - start, offset + start)) {
            return false;
        }
    }
    return true;
}

// "-o -": the disk goes to standard output, which then carries nothing else.
constexpr const char* kStandardOutput = "-";

// Writes all of `length` bytes to a pipe or file at its current position. False, with errno set, on failure.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes the whole virtual disk to `fd`, with a progress line: into a new regular file sparse (zeros stay holes,
// the caller sets the size), into a stream every byte in order. 0, or the errno of the failed write.
int CopyDisk(CVHDFile& image, int fd, bool sparse) {
    const std::uint64_t size = image.Footer().CurrentSize;
    ProgressReporter progress("vhd-cat", size);
    ImageReadAhead reader(image, 0, size, kVhdBlockSize);
    for (std::uint64_t at = 0; at < size; at += kVhdBlockSize) {
        const ImageReadAhead::Block& block = reader.Next();
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize, size - at));
        const std::size_t got = block.Allocated ? std::min(block.Got, length) : 0;
        const bool written = sparse ? got == 0 || WriteSparse(fd, block.Data, got, at)
                                    : WriteAll(fd, block.Data, got) && WriteAll(fd, ZeroBlock(), length - got);
        if (!written) {
            return errno;
        }
        progress.Update(at + length);
    }
    progress.Finish(size);
    return 0;
}

// Writes the virtual disk into `path`, a new or replaced regular file (the check refuses a device), removed again
// when the copy does not complete; `durable`: on the storage when this returns, for a read-back. False, with the
// reason printed, on failure.
bool CopyDiskToFile(CVHDFile& image, const std::string& path, bool durable) {
    if (const std::string refusal = OutputFileRefusal(path, image); !refusal.empty()) {
        std::fprintf(stderr, "%s: refusing to write it. %s\n", path.c_str(), refusal.c_str());
        return false;
    }
    IncompleteOutputs outputs;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: cannot create the disk file\n", path.c_str(), std::strerror(errno));
        return false;
    }
    outputs.Add(path);
    int error = CopyDisk(image, fd, true);
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(image.Footer().CurrentSize)) != 0) {
        error = errno;
    }
    if (error == 0 && durable && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        std::fprintf(stderr, "%s: %s: writing the disk file failed\n", path.c_str(), std::strerror(error));
        return false;
    }
    outputs.Keep();
    return true;
}

// The 16 bytes of a Unique Id as stored, in hexadecimal.
std::string HexId(const std::array<std::uint8_t, 16>& id) {
    std::string text;
    for (const std::uint8_t byte : id) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace

int RunVhdInfo(const CliArgs& args) {
    const CliArguments arguments(args, {"--password-file"});
    if (arguments.Positional().size() != 1) {
        throw UsageError("one IMAGE expected");
    }
    const std::string& path = arguments.Positional()[0];
    try {
        CVHDFile image;
        if (!OpenChain(image, path, arguments)) {
            return 1;
        }
        for (std::size_t i = 0; i < image.ChainLength(); ++i) {
            const ChainFile& file = image.ChainEntry(i);
            const std::uint64_t blocks = file.Footer.IsFixed()
                                             ? (file.Footer.CurrentSize + kVhdBlockSize - 1) / kVhdBlockSize
                                             : file.Table.UsedCount();
            // Only a differencing file records a parent.
            const std::string parentId =
                file.Footer.DiskType == DIFFERENCING_HARD_DISK ? HexId(file.Header.ParentUniqueId) : "-";
            std::printf("%s\t%s\t%llu\t%llu\t%s\t%s\t%s\t%s\n", file.Path.c_str(), DiskTypeName(file.Footer.DiskType),
                        static_cast<unsigned long long>(file.Footer.CurrentSize),
                        static_cast<unsigned long long>(blocks),
                        CompressionName(file.Footer, image.CompressionKind()).c_str(),
                        CipherName(file.Footer.CipherType), HexId(file.Footer.UniqueId).c_str(), parentId.c_str());
        }
        image.Close();
    } catch (const CCodeException& e) {
        return ReportFailure(ChainFileConcerned(path), e);
    }
    return 0;
}

int RunVhdCat(const CliArgs& args) {
    const CliArguments arguments(args, {"--password-file", "-o"}, {"--salvage", "--verify"});
    const bool verify = arguments.Flag("--verify");
    const std::optional<std::string> output = arguments.Value("-o");
    if (arguments.Positional().size() != 1 || !output) {
        throw UsageError("IMAGE and -o FILE expected");
    }
    if (verify && *output == kStandardOutput) {
        throw UsageError("--verify reads the output back: it needs -o FILE");
    }
    const std::string& path = arguments.Positional()[0];
    try {
        CVHDFile image;
        image.SetSalvage(arguments.Flag("--salvage"));
        if (!OpenChain(image, path, arguments)) {
            return 1;
        }
        if (*output == kStandardOutput) {
            if (const int error = CopyDisk(image, STDOUT_FILENO, false); error != 0) {
                std::fprintf(stderr, "standard output: %s: writing the disk failed\n", std::strerror(error));
                return 1;
            }
        } else if (!CopyDiskToFile(image, *output, verify)) {
            return 1;
        }
        const std::vector<DamagedBlock> damaged = image.DamagedBlocks();
        const int salvaged = ReportSalvagedBlocks(damaged);
        if (!verify) {
            image.Close();
            return salvaged;
        }
        // The whole disk was written: what no chain file holds is a hole, which reads as zeros.
        const std::uint64_t size = image.Footer().CurrentSize;
        ChangeTargetBeforeVerification(*output);
        ProgressReporter verifyProgress("verify", size);
        const std::vector<BlockMismatch> mismatches =
            CompareImageWithTarget(image, {0, size, true, {}}, *output,
                                   [&](std::uint64_t done, std::uint64_t) { verifyProgress.Update(done); });
        verifyProgress.Finish(size);
        image.Close();
        const int verified = ReportVerification(*output, mismatches);
        return verified != 0 ? verified : salvaged;
    } catch (const CCodeException& e) {
        return ReportFailure(ChainFileConcerned(path), e);
    }
}
