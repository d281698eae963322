/*
 * Picks the program for the troubleshooting prompt from the configured terminal, the display
 * variables and SHELL. It starts that program in a new session with a one-second limit and turns
 * the result into either an empty string or a logged reason.
 */
#include "wizard/CommandPrompt.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/ProcessHelpers.h"
#include "app/Settings.h"
#include "logging/LoggingFacade.h"
#include "platform/ProcessRunner.h"

namespace {

// A terminal that cannot open its display or console ends at once; one still running after this has started.
constexpr std::chrono::seconds kStartCheck{1};

// Unset variables read as empty, so callers only test for emptiness.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::vector<std::string> CommandPromptArgv(const std::string& terminal, bool hasDisplay, const std::string& shell) {
    if (!terminal.empty()) {
        return CommandInterpreterArgv(terminal);
    }
    if (hasDisplay) {
        return {"x-terminal-emulator"};
    }
    // With no display and no SHELL, the virtual console runs /bin/sh as a login shell.
    return {"openvt", "-s", "--", shell.empty() ? "/bin/sh" : shell, "-l"};
}

std::string OpenCommandPrompt() {
    LOG_SCOPE("MainOptionPage::OnCommandPrompt");
    const bool hasDisplay = !Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty();
    ProcessRunner prompt(CommandPromptArgv(resurgo::settings::Terminal(), hasDisplay, Environment("SHELL")));
    // A run that is still going when the limit ends comes back timed out, and that counts as
    // started.
    const ProcessResult result = prompt.NewSession().Timeout(kStartCheck).Run();
    std::string reason;
    if (!result.Started()) {
        reason = prompt.Arguments().front() + " could not be started: " + std::strerror(result.StartError);
    } else if (result.Signal != 0) {
        reason = prompt.CommandText() + " ended at once by signal " + std::to_string(result.Signal);
    } else if (!result.TimedOut && result.ExitCode != 0) {
        reason = prompt.CommandText() + " ended at once with exit code " + std::to_string(result.ExitCode);
    } else {
        return {};  // still running, or closed already by its user
    }
    LogError("Unable to open the command prompt: ", reason);
    return reason;
}
