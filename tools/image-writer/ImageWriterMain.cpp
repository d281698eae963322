// resurgo-image-writer: writes an image chain in the backup server's variant and its backup-set listing.
//
//   resurgo-image-writer --out DIR [--disk-index N] [--compression none|zlib|lz4] [--level N] [--cipher 0-5]
//                        [--password-file F] [--fixed-base] [--parent-folder WINDOWS-FOLDER] [--set-name NAME]
//                        [--no-listing] [--force] RAW [RAW...]
//
// RAW files are versions of one disk, oldest first: the first becomes DIR/Disk<N>.vhd, each later one a
// differencing file DIR/Disk<N>_<k>.vhd. The password (for --cipher 1-5) comes from --password-file,
// RESURGO_PASSWORD or a terminal prompt. Prints the newest image's path.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "cli/CliArguments.h"
#include "cli/PasswordSource.h"
#include "image-writer/BackupSetListingWriter.h"
#include "image-writer/ImageChainWriter.h"
#include "platform/CoreDumps.h"
#include "vhdlib/ImagePassword.h"
#include "vhdlib/OutputFileCheck.h"
#include "vhdlib/VhdConstants.h"

namespace {

// Printed with --help and again after every usage error.
constexpr const char* kUsage =
    "usage: resurgo-image-writer --out DIR [--disk-index N] [--compression none|zlib|lz4] [--level N]\n"
    "       [--cipher 0-5] [--password-file F] [--fixed-base] [--parent-folder WINDOWS-FOLDER] [--set-name NAME]\n"
    "       [--no-listing] [--force] RAW [RAW...]\n";

constexpr const char* kHelp =
    "Writes versions of one disk as an image chain in the backup server's variant, and its backup-set listing.\n"
    "  RAW [RAW...]          raw disk files, oldest first: the first becomes DIR/Disk<N>.vhd, each later one a\n"
    "                        differencing file DIR/Disk<N>_<k>.vhd\n"
    "  --out DIR             the folder written (it must exist)\n"
    "  --disk-index N        the disk number N in the file names and the listing (0-64; 0)\n"
    "  --compression KIND    none, zlib or lz4 blocks (none)\n"
    "  --level N             the compression level, 1-9 (zlib 6, lz4 1)\n"
    "  --cipher 0-5          0 none, 1 Blowfish, 2 3DES, 3 AES-128, 4 AES-192, 5 AES-256 (0)\n"
    "  --password-file F     the image password is the first line of F (else RESURGO_PASSWORD or a prompt)\n"
    "  --fixed-base          the first file is a fixed VHD instead of a dynamic one\n"
    "  --parent-folder WINDOWS-FOLDER\n"
    "                        the folder the differencing files record for their parents (as written on Windows)\n"
    "  --set-name NAME       the backup set's name in the listing (BACKUPSET)\n"
    "  --no-listing          writes no listing files\n"
    "  --force               replaces the chain files that DIR already holds for this disk\n"
    "Prints the newest image's path. A failed run removes every file it wrote.\n"
    "Example:\n"
    "  resurgo-image-writer --out /srv/backups/SET --compression lz4 --cipher 5 --password-file pw v1.raw v2.raw\n"
    "Exit status: 0 success; 1 failure; 2 a command line that does not fit the usage.\n";

// std::stoi reports how many characters it read; anything less than the whole text is rejected, so
// "7x" (1 of 2 read) fails just as "10" does for --level 1-9.
int ParseNumber(const std::string& text, const char* option, int low, int high) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        // Text stoi cannot read, or a value beyond int, falls through to the same usage error as a
        // value out of range.
        used = 0;
    }
    if (used != text.size() || value < low || value > high) {
        throw UsageError(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    }
    return value;
}

// Builds the block encoding and the chain options from the command line; a password is only sought
// when a cipher is chosen.
ImageWriterOptions OptionsFrom(const CliArguments& arguments) {
    ImageWriterOptions options;
    BlockEncoding& encoding = options.Encoding;
    const std::string compression = arguments.Value("--compression").value_or("none");
    // BlockEncoding treats any kind other than LZ4 as zlib, so 0 selects zlib. A nonzero level is
    // what turns compression on in the encoder; with "none" the level stays 0 and --level is
    // ignored.
    if (compression == "zlib" || compression == "lz4") {
        encoding.CompressionKind = compression == "lz4" ? kVhdCompressionKindLz4 : 0;
        encoding.CompressionLevel = static_cast<std::uint8_t>(
            ParseNumber(arguments.Value("--level").value_or(compression == "lz4" ? "1" : "6"), "--level", 1, 9));
    } else if (compression != "none") {
        throw UsageError("--compression takes none, zlib or lz4");
    }
    // The accepted range runs from 0 to the AES-256 constant, which matches the 0-5 listed in
    // kHelp.
    encoding.CipherType = static_cast<std::uint8_t>(
        ParseNumber(arguments.Value("--cipher").value_or("0"), "--cipher", 0, VhdCipherAes256));
    if (encoding.CipherType != VhdCipherNone) {
        // A password file or RESURGO_PASSWORD takes precedence, and the terminal prompt is only
        // the last resort.
        std::optional<std::wstring> password = PasswordFromFileOrEnvironment(arguments.Value("--password-file"));
        if (!password) {
            password = PromptForPassword("Image password: ");
        }
        // With no password from any source the run ends as a usage error, exit status 2.
        if (!password) {
            throw UsageError("an encrypted image needs a password (--password-file or RESURGO_PASSWORD)");
        }
        // BlockEncoding holds the password as UTF-16.
        encoding.Password = ToUtf16(*password);
    }
    options.FixedBase = arguments.Flag("--fixed-base");
    // Without the option the default folder in ImageWriterOptions stays; an empty value makes
    // differencing files record the parent's full path.
    if (const std::optional<std::string> folder = arguments.Value("--parent-folder")) {
        options.ParentFolder = *folder;
    }
    return options;
}

}  // namespace

// Checks the arguments, refuses to overwrite an existing chain unless --force is given, writes the
// chain and the listing, and prints the newest image path.
int main(int argc, char** argv) {
    DisableCoreDumps();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --help anywhere on the line is honoured before parsing, so even an otherwise invalid command
    // line prints the help.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    // --version counts only when it is the sole argument.
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("resurgo-image-writer %s\n", RESURGO_VERSION);
        return 0;
    }
    try {
        const CliArguments arguments(args,
                                     {"--out", "--disk-index", "--compression", "--level", "--cipher",
                                      "--password-file", "--parent-folder", "--set-name"},
                                     {"--fixed-base", "--no-listing", "--force"});
        const std::optional<std::string> folder = arguments.Value("--out");
        if (!folder || arguments.Positional().empty()) {
            throw UsageError("--out DIR and at least one RAW file expected");
        }
        // The disk index appears in every file name and in the listing.
        const int diskIndex = ParseNumber(arguments.Value("--disk-index").value_or("0"), "--disk-index", 0, 64);
        const ImageWriterOptions options = OptionsFrom(arguments);
        // The paths are computed up front so that the existence check and the cleanup below cover
        // exactly the names the chain is written under.
        const std::vector<std::string> paths = ChainImagePaths(arguments.Positional().size(), *folder, diskIndex);
        // A chain that is there may be the only copy of a backup: it is replaced only when asked.
        if (!arguments.Flag("--force")) {
            for (const std::string& path : paths) {
                // symlink_status also counts a dangling link or a non-regular file as present.
                if (std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found) {
                    throw std::runtime_error(path + ": an image file is already there (--force replaces it)");
                }
            }
        }
        // A failed run leaves no half-written chain that would look like a whole one.
        IncompleteOutputs outputs;
        // Every chain file is registered before anything is written, so a failure midway also
        // removes the files already finished.
        for (const std::string& path : paths) {
            outputs.Add(path);
        }
        const std::vector<std::string> images = WriteImageChain(arguments.Positional(), *folder, diskIndex, options);
        if (!arguments.Flag("--no-listing")) {
            const std::string setName = arguments.Value("--set-name").value_or("BACKUPSET");
            const std::string listing = *folder + "/" + setName + ".sbc";
            // Only a listing this run creates is registered; a listing already in DIR is not
            // removed when the run fails.
            if (!std::filesystem::exists(listing)) {
                outputs.Add(listing);
            }
            // The listing's encryption field is "0" or "1", and the disk is described from the
            // newest raw version.
            WriteBackupSetListing(*folder, setName, options.Encoding.CipherType == VhdCipherNone ? "0" : "1",
                                  DescribeRawDisk(arguments.Positional().back(), diskIndex, setName));
        }
        // Everything has been written at this point; marking the outputs as kept stops the removal
        // that a failed run would trigger.
        outputs.Keep();
        // WriteImageChain returns the images oldest first, so the last one is the file to open.
        std::printf("%s\n", images.back().c_str());
        return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "resurgo-image-writer: %s\n%s", e.what(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "resurgo-image-writer: %s\n", e.what());
        return 1;
    }
}
