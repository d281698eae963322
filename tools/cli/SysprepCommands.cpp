// inject-drivers and hw-migrate: the preparation of a restored Windows for this machine, without the wizard.
// Message boxes have no window here: their texts go to standard error. hw-migrate writes the operator's text of a
// failure and then its reason there.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "platform/Utf8.h"
#include "sysprep/DriverInjection.h"
#include "sysprep/OfflineRegistry.h"
#include "vhdlib/StorageSystem.h"

namespace {

std::string RequiredValue(const CliArguments& arguments, const std::string& option) {
    const std::optional<std::string> value = arguments.Value(option);
    if (!value || value->empty()) {
        throw UsageError(option + " is required");
    }
    return *value;
}

// The device list's number of the disk whose node is `device` (a symbolic link to it is followed).
std::optional<int> DiskNumberOf(const std::string& device) {
    std::error_code ec;
    const std::filesystem::path node = std::filesystem::canonical(device, ec);
    if (ec) {
        return std::nullopt;
    }
    for (const StorageDisk& disk : DefaultStorageSystem().ReadDisks()) {
        if (disk.Node == node.string()) {
            return disk.Number;
        }
    }
    return std::nullopt;
}

// TargetCpuBrand of the --cpu names: 0 = AMD, 1 = Intel.
int CpuBrand(const std::string& name) {
    if (name == "intel") {
        return 1;
    }
    if (name == "amd") {
        return 0;
    }
    throw UsageError("--cpu is intel or amd, not " + name);
}

}  // namespace

int RunInjectDrivers(const CliArgs& args) {
    const CliArguments arguments(args, {"--disk", "--drivers"});
    if (!arguments.Positional().empty()) {
        throw UsageError("unexpected argument " + arguments.Positional().front());
    }
    const std::string device = RequiredValue(arguments, "--disk");
    const std::string drivers = RequiredValue(arguments, "--drivers");
    const std::optional<int> disk = DiskNumberOf(device);
    if (!disk) {
        std::fprintf(stderr, "resurgo-cli inject-drivers: %s is not a disk of this machine\n", device.c_str());
        return 1;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(drivers, ec)) {
        std::fprintf(stderr, "resurgo-cli inject-drivers: %s is not a folder\n", drivers.c_str());
        return 1;
    }
    const std::string folder = std::filesystem::absolute(drivers).lexically_normal().string();
    return InjectDriversIntoDisk(*disk, Utf8ToWide(folder), nullptr) ? 0 : 1;
}

int RunHardwareMigration(const CliArgs& args) {
    const CliArguments arguments(args, {"--windows-volume", "--cpu"});
    if (!arguments.Positional().empty()) {
        throw UsageError("unexpected argument " + arguments.Positional().front());
    }
    const std::string volume = RequiredValue(arguments, "--windows-volume");
    const int brand = CpuBrand(RequiredValue(arguments, "--cpu"));
    const HardwareMigrationOutcome outcome = ApplyHardwareMigrationChanges(volume, brand);
    if (!outcome.Succeeded) {
        std::fprintf(stderr, "%s\nresurgo-cli hw-migrate: %s\n", WideToUtf8(outcome.Message).c_str(),
                     outcome.Reason.c_str());
        return 1;
    }
    return 0;
}
