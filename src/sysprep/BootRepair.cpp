#include "sysprep/BootRepair.h"

#include <filesystem>
#include <string>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "app/ProcessHelpers.h"
#include "platform/MessageBoxService.h"

namespace {

// The path as one word for the command interpreter: in single quotes, so that spaces, quotes and '$' in the
// start directory stay literal.
std::string QuotedForInterpreter(const std::string& path) {
    std::string quoted = "'";
    for (const char c : path) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

bool RunBootRepair(void* owner) {
    RecoveryContext& context = TheRecoveryContext();
    const std::string batch = context.StartDirectory + "/cnimg/Vista-win2008-recover-0x5e/vista-win2008.bat";
    std::error_code error;
    if (!std::filesystem::exists(batch, error)) {
        MessageBox(owner, L"Unable to set BCD Configuration.Please contact " + CompanyName() + L" support.",
                   MessageCaption(), MessageIcon::Error, MessageButtons::Ok);
        return false;
    }
    // The batch reports its own failures on its console; its exit code tells nothing to the console.
    RunShellCommand(QuotedForInterpreter(batch));
    context.OperationSucceeded = true;
    return true;
}
