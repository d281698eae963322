// resurgo-cli COMMAND [ARGUMENTS]: the table below names every command, its usage and the function that runs it;
// CommandHelp.cpp holds what `--help` says of each.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CommandHelp.h"
#include "cli/LibraryConsoleLines.h"
#include "platform/CoreDumps.h"

namespace {

// A command table row: the name matched against argv[1], the usage line shown in help and after a
// UsageError, and the function given the remaining arguments.
struct CliCommand {
    const char* Name;
    const char* Usage;
    int (*Run)(const CliArgs&);
};

// This order is the order of the usage listing. main scans the rows for an exact name, so a later
// row with the same name would never be reached.
constexpr CliCommand kCommands[] = {
    {"vhd-info", "vhd-info IMAGE [--password-file F]", RunVhdInfo},
    {"vhd-cat", "vhd-cat IMAGE -o FILE|- [--password-file F] [--salvage] [--verify]", RunVhdCat},
    {"devices", "devices", RunDevices},
    {"restore-vhd",
     "restore-vhd IMAGE --target DEVICE [--partition N|OFFSET:LENGTH] [--zero-unallocated] [--salvage] "
     "[--verify] [--password-file F]",
     RunRestoreVhd},
    {"verify", "verify IMAGE --target DEVICE [--partition N|OFFSET:LENGTH] [--zero-unallocated] [--password-file F]",
     RunVerify},
    {"merge-vhd", "merge-vhd IMAGE OUT.vhd [--password-file F]", RunMergeVhd},
    {"export-vmdk", "export-vmdk IMAGE OUT.vmdk [--password-file F]", RunExportVmdk},
    {"stream-list", "stream-list --server HOST[:PORT] [--restore-point N] [--code-file F]", RunStreamList},
    {"stream-restore",
     "stream-restore --server HOST[:PORT] --restore-point N --disk K --target DEVICE [--code-file F] "
     "[--zero-unallocated] [--verify]",
     RunStreamRestore},
    {"inject-drivers", "inject-drivers --disk DEVICE --drivers DIR", RunInjectDrivers},
    {"hw-migrate", "hw-migrate --windows-volume DEVICE|DIR --cpu intel|amd", RunHardwareMigration},
    {"net-list", "net-list", RunNetList},
    {"net-apply", "net-apply --adapter NAME (--dhcp | --address A --mask M [--gateway G]) [--dns-dhcp | --dns P[,S]]",
     RunNetApply},
    {"drives", "drives", RunDrives},
    {"map-drive", "map-drive --letter L --remote \\\\SERVER\\SHARE[\\PATH] [--user [DOMAIN\\]USER --password-file F]",
     RunMapDrive},
    {"unmap-drive", "unmap-drive --letter L", RunUnmapDrive},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: resurgo-cli COMMAND [ARGUMENTS]\n       resurgo-cli COMMAND --help\n"
                 "       resurgo-cli --version\nCommands:\n");
    // The summary is the first line of the command's help text. A command with no help entry gets
    // an empty summary, which is printed with its length because the view is not null-terminated.
    for (const CliCommand& command : kCommands) {
        const std::string_view summary = CommandSummary(command.Name);
        std::fprintf(out, "  %-16s %.*s\n", command.Name, static_cast<int>(summary.size()), summary.data());
    }
    // The exit-status notes end with a newline, so "Example:" starts on a line of its own.
    std::fprintf(out, "%sExample:\n  resurgo-cli restore-vhd /srv/backups/SET/Disk0.vhd --target /dev/sdb\n",
                 kCliExitStatusHelp);
}

// Help that was asked for goes to stdout. The help text ends in a newline, so the exit-status
// notes begin on a fresh line.
void PrintCommandHelp(const CliCommand& command) {
    const std::string_view help = CommandHelp(command.Name);
    std::printf("usage: resurgo-cli %s\n%.*s%s", command.Usage, static_cast<int>(help.size()), help.data(),
                kCliExitStatusHelp);
}

bool AsksForHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

}  // namespace

int main(int argc, char** argv) {
    DisableCoreDumps();
    SendLibraryConsoleLinesToStderr();
    // No command at all is a usage error, giving status 2 and the listing on stderr; an explicit
    // --help prints the listing on stdout with status 0.
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (AsksForHelp(name)) {
        PrintUsage(stdout);
        return 0;
    }
    if (name == "--version") {
        // RESURGO_VERSION must be defined as a string when this file is compiled.
        std::printf("resurgo-cli %s\n", RESURGO_VERSION);
        return 0;
    }
    for (const CliCommand& command : kCommands) {
        if (name == command.Name) {
            // The command's arguments, without the program and command names.
            const CliArgs args(argv + 2, argv + argc);
            // --help or -h anywhere among them wins over running the command, even where it would
            // be an option's value, e.g. "--password-file -h".
            if (std::any_of(args.begin(), args.end(), AsksForHelp)) {
                PrintCommandHelp(command);
                return 0;
            }
            // UsageError derives from std::exception, so it must be caught first. That gives usage
            // mistakes status 2 and the usage line, and every other exception status 1 with its
            // message.
            try {
                return command.Run(args);
            } catch (const UsageError& e) {
                std::fprintf(stderr, "resurgo-cli %s: %s\nusage: resurgo-cli %s\n", command.Name, e.what(),
                             command.Usage);
                return 2;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "resurgo-cli %s: %s\n", command.Name, e.what());
                return 1;
            }
        }
    }
    // Reached only when no row of the table matched the name.
    std::fprintf(stderr, "resurgo-cli: unknown command %s\n", name.c_str());
    PrintUsage(stderr);
    return 2;
}
