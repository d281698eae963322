#include "wizard/CommandPrompt.h"

#include <cstdlib>
#include <cstring>

#include "app/ProcessHelpers.h"
#include "app/Settings.h"
#include "logging/LoggingFacade.h"
#include "platform/ProcessRunner.h"

namespace {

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
    return {"openvt", "-s", "--", shell.empty() ? "/bin/sh" : shell, "-l"};
}

std::string OpenCommandPrompt() {
    LOG_SCOPE("MainOptionPage::OnCommandPrompt");
    const bool hasDisplay = !Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty();
    ProcessRunner prompt(CommandPromptArgv(resurgo::settings::Terminal(), hasDisplay, Environment("SHELL")));
    const int error = prompt.NewSession().StartDetached();
    if (error == 0) {
        return {};
    }
    const std::string reason = prompt.Arguments().front() + " could not be started: " + std::strerror(error);
    LogError("Unable to open the command prompt (", prompt.CommandText(), "): ", reason);
    return reason;
}
