// resurgo-cli hw-migrate: the offline registry change for a restored Windows that is to start on another
// processor platform, as the wizard makes it. On failure the operator's text and then the reason go to stderr.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "platform/Utf8.h"
#include "sysprep/OfflineRegistry.h"

namespace {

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

int RunHardwareMigration(const CliArgs& args) {
    const CliArguments parsed(args, {"--windows-volume", "--cpu"});
    const std::optional<std::string> volume = parsed.Value("--windows-volume");
    const std::optional<std::string> cpu = parsed.Value("--cpu");
    if (!volume || volume->empty() || !cpu || !parsed.Positional().empty()) {
        throw UsageError("needs --windows-volume and --cpu, and nothing else");
    }
    const HardwareMigrationOutcome outcome = ApplyHardwareMigrationChanges(*volume, CpuBrand(*cpu));
    if (!outcome.Succeeded) {
        std::fprintf(stderr, "%s\n%s\n", WideToUtf8(outcome.Message).c_str(), outcome.Reason.c_str());
        return 1;
    }
    return 0;
}
