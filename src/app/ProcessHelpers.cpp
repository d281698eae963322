/*
 * Wraps ProcessRunner for three ways of starting a program: through the command interpreter,
 * directly with a time limit, and with captured output. Wide arguments are converted to UTF-8
 * before they reach the runner, and captured output is converted back to wide text.
 */
#include "app/ProcessHelpers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/Branding.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessRunner.h"
#include "platform/Utf8.h"

namespace {

std::vector<std::string> NarrowArguments(const std::vector<std::wstring>& arguments) {
    std::vector<std::string> narrow;
    narrow.reserve(arguments.size());
    for (const std::wstring& argument : arguments) {
        narrow.push_back(WideToUtf8(argument));
    }
    return narrow;
}

}  // namespace

std::vector<std::string> CommandInterpreterArgv(const std::string& command) {
    const char* comspec = std::getenv("COMSPEC");
    // An unset COMSPEC and an empty one both fall back to /bin/sh.
    return {comspec && *comspec ? comspec : "/bin/sh", "-c", command};
}

int RunShellCommand(const std::string& command) {
    const ProcessResult result = ProcessRunner(CommandInterpreterArgv(command)).Run();
    // A process ended by a signal has no exit code worth returning, so it gives -1, the same as a
    // start failure.
    return result.Started() && result.Signal == 0 ? result.ExitCode : -1;
}

int RunProgramAndWait(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    const std::string path = WideToUtf8(program);
    std::vector<std::string> argv = NarrowArguments(arguments);
    // argv[0] is the text after the last '/'. For "/usr/bin/tool" that is "tool"; with no '/',
    // npos + 1 wraps to 0 and the whole path is kept.
    argv.insert(argv.begin(), path.substr(path.find_last_of('/') + 1));
    const ProcessResult result =
        ProcessRunner(std::move(argv)).Program(path).Timeout(std::chrono::milliseconds(10000)).Run();
    if (!result.Started()) {
        ShowLastErrorMessage(L"CreateProcessW", result.StartError);
        return result.StartError;
    }
    return 0;
}

bool RunAndCapture(const std::vector<std::wstring>& argv, std::wstring& output) {
    // Like the console's own tools, the program gets no input: it must not wait for the operator.
    const ProcessResult result = ProcessRunner(NarrowArguments(argv)).CaptureOutput().NullInput().Run();
    if (!result.Started()) {
        return false;
    }
    // The output bytes are decoded as UTF-8 only once the program has ended.
    output = Utf8ToWide(result.Output);
    return true;
}

void ShowLastErrorMessage(const std::wstring&, int error) {
    MessageBox(nullptr, L"Error:" + Utf8ToWide(std::strerror(error)), MessageCaption(), MessageIcon::None,
               MessageButtons::Ok);
}
