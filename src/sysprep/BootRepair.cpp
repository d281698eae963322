/*
 * Finds the repair batch on the recovery media, runs it through the command interpreter, and turns
 * the result into an outcome and a message for the operator. FindBootRepairBatch tells the
 * operator itself when the batch is missing and returns an empty path. RunBootRepair shows
 * nothing: it logs every output line, records why a run failed, and stores success in the shared
 * recovery context. BootRepairFailureText builds the operator's text from that outcome afterwards.
 */
#include "sysprep/BootRepair.h"

#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "app/Branding.h"
#include "app/ProcessHelpers.h"
#include "app/RecoveryContext.h"
#include "logging/LoggingFacade.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessRunner.h"
#include "platform/Utf8.h"

namespace {

// How much of a failed batch's output the operator sees: its last lines, enough to show the failing command.
constexpr std::size_t kShownOutputLines = 15;

// The path as one word for the command interpreter: in single quotes, so that spaces, quotes and '$' in the
// start directory stay literal.
std::string QuotedForInterpreter(const std::string& path) {
    // Each embedded single quote becomes '\'' (close the quote, an escaped quote, reopen), so
    // /media/it's turns into '/media/it'\''s' and the interpreter still sees one word.
    std::string quoted = "'";
    for (const char c : path) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string WhyItFailed(const ProcessResult& result, const std::string& interpreter) {
    // A process that never started has no signal or exit code, so this case goes first; a signal
    // is checked before the exit code so that a killed batch is reported as killed.
    if (!result.Started()) {
        return "the command interpreter " + interpreter + " could not be started: " + std::strerror(result.StartError);
    }
    if (result.Signal != 0) {
        return "the batch was ended by signal " + std::to_string(result.Signal);
    }
    return "the batch ended with exit code " + std::to_string(result.ExitCode);
}

// The text's last `count` lines, each ending with a line break.
std::string LastLines(const std::vector<std::string>& lines, std::size_t count) {
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        tail += lines[i] + "\n";
    }
    return tail;
}

}  // namespace

std::string FindBootRepairBatch(void* owner) {
    const std::string batch =
        TheRecoveryContext().StartDirectory + "/cnimg/Vista-win2008-recover-0x5e/vista-win2008.bat";
    std::error_code error;
    // The error_code overload makes an unreadable start directory count as a missing batch instead
    // of throwing.
    if (!std::filesystem::exists(batch, error)) {
        MessageBox(owner, L"Unable to set BCD Configuration.Please contact " + CompanyName() + L" support.",
                   MessageCaption(), MessageIcon::Error, MessageButtons::Ok);
        return {};
    }
    return batch;
}

BootRepairOutcome RunBootRepair(const std::string& batch) {
    LOG_SCOPE("RunBootRepair");
    ProcessRunner runner(CommandInterpreterArgv(QuotedForInterpreter(batch)));
    LogInfo("Running the boot configuration repair: ", runner.CommandText());
    // Error output is merged into the captured text, so the lines split below hold both streams.
    const ProcessResult result = runner.CaptureOutput().MergeErrorOutput().NullInput().Run();
    BootRepairOutcome outcome;
    outcome.Succeeded = result.Succeeded();
    std::istringstream output(result.Output);
    for (std::string line; std::getline(output, line);) {
        LogInfo("  ", line);
        outcome.Output.push_back(line);
    }
    if (!outcome.Succeeded) {
        // The first argument is the interpreter's program, named when it could not be started.
        outcome.Failure = WhyItFailed(result, runner.Arguments().front());
        LogError("The boot configuration repair failed: ", outcome.Failure);
    }
    // Written on success too, so it replaces whatever an earlier operation left there.
    TheRecoveryContext().OperationSucceeded = outcome.Succeeded;
    return outcome;
}

std::wstring BootRepairFailureText(const BootRepairOutcome& outcome) {
    // Failure is filled only for a failed run; for a successful outcome the reason here would be
    // empty.
    std::string text = "The boot configuration repair failed: " + outcome.Failure + ".";
    if (!outcome.Output.empty()) {
        text += "\n\nLast lines of its output:\n" + LastLines(outcome.Output, kShownOutputLines);
    }
    return Utf8ToWide(text);
}
