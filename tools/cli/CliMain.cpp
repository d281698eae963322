// resurgo-cli COMMAND [ARGUMENTS]: the table below names every command, its usage and the function that runs it.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "platform/CoreDumps.h"

namespace {

struct CliCommand {
    const char* Name;
    const char* Usage;
    int (*Run)(const CliArgs&);
};

constexpr CliCommand kCommands[] = {
    {"vhd-info", "vhd-info IMAGE [--password-file F]", RunVhdInfo},
    {"vhd-cat", "vhd-cat IMAGE -o FILE [--password-file F] [--salvage] [--verify]", RunVhdCat},
    {"devices", "devices", RunDevices},
    {"restore-vhd",
     "restore-vhd IMAGE --target DEVICE [--partition OFFSET:LENGTH] [--zero-unallocated] [--salvage] "
     "[--verify] [--password-file F]",
     RunRestoreVhd},
    {"verify", "verify IMAGE --target DEVICE [--partition OFFSET:LENGTH] [--zero-unallocated] [--password-file F]",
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

void PrintUsage() {
    std::fprintf(stderr, "usage: resurgo-cli COMMAND [ARGUMENTS]\n");
    for (const CliCommand& command : kCommands) {
        std::fprintf(stderr, "  resurgo-cli %s\n", command.Usage);
    }
    std::fprintf(stderr,
                 "Passwords come from --password-file, the environment variable RESURGO_PASSWORD, or a prompt on a "
                 "terminal.\n");
}

}  // namespace

int main(int argc, char** argv) {
    DisableCoreDumps();
    if (argc < 2) {
        PrintUsage();
        return 2;
    }
    const std::string name = argv[1];
    for (const CliCommand& command : kCommands) {
        if (name == command.Name) {
            try {
                return command.Run(CliArgs(argv + 2, argv + argc));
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
    std::fprintf(stderr, "resurgo-cli: unknown command %s\n", name.c_str());
    PrintUsage();
    return 2;
}
