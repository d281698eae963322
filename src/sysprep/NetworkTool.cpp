/*
 * Runs one network tool through ProcessRunner and throws on any end other than success. HowItEnded
 * tests a failed start, then a timeout, then a signal, then the exit code, and the first that
 * holds decides the text of the exception.
 */
#include "sysprep/NetworkTool.h"

#include <cstring>
#include <stdexcept>

#include "logging/LoggingFacade.h"
#include "platform/ProcessRunner.h"

namespace {

std::string HowItEnded(const ProcessResult& result) {
    if (!result.Started()) {
        return std::string("could not be started: ") + std::strerror(result.StartError);
    }
    if (result.TimedOut) {
        return "did not finish in time";
    }
    if (result.Signal != 0) {
        return "was ended by signal " + std::to_string(result.Signal);
    }
    return "ended with exit code " + std::to_string(result.ExitCode);
}

}  // namespace

std::string RunNetworkTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    LOG_SCOPE("RunNetworkTool");
    ProcessRunner tool(argv);
    LogInfo("Running ", tool.CommandText());
    // Error output is merged into Output, so the log line and the exception text both carry
    // whatever the tool wrote on either stream.
    const ProcessResult result =
        tool.CaptureOutput().MergeErrorOutput().NullInput().Timeout(limit).KillOnTimeout().Run();
    if (!result.Output.empty()) {
        // The log prefix is argv.front(), so `argv` must hold at least the program name.
        LogInfo(argv.front(), ": ", result.Output);
    }
    if (!result.Succeeded()) {
        throw std::runtime_error(tool.CommandText() + " " + HowItEnded(result) +
                                 (result.Output.empty() ? "" : ": " + result.Output));
    }
    return result.Output;
}
