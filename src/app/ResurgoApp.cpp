#include "app/ResurgoApp.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "app/Branding.h"
#include "app/LkConfig.h"
#include "app/ProcessHelpers.h"
#include "app/RecoveryContext.h"
#include "app/Settings.h"
#include "app/TraceFiles.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessRunner.h"

namespace {

// Opens the three trace files while the process initialises its statics, before start-up changes the working
// directory, so their names are relative to the directory the program was started from. This lives here, in a
// file every program with a start-up links, so the linker cannot drop it.
const bool traceFilesOpened = (InjectionTrace(), ProgressTrace(), XmlParserTrace(), true);

}  // namespace

CResurgoApp::CResurgoApp(WizardRunner runWizard) : runWizard_(std::move(runWizard)) {}

std::string CResurgoApp::ProgramFileName() const {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.string();
}

void CResurgoApp::StartEnvironmentInit(const std::string& command) const {
    if (command.empty()) {
        return;
    }
    // The command line is the recovery environment's own setting, so the command interpreter runs it.
    ProcessRunner(CommandInterpreterArgv(command)).NullInput().NewSession().StartDetached();
}

bool CResurgoApp::InitInstance() {
    RecoveryContext& context = TheRecoveryContext();
    SetBrandingStrings(BrandingStrings{});

    // The program's directory becomes the current one: lk.conf, Eula.txt and the tools are found there.
    const std::string programFile = ProgramFileName();
    const std::size_t separator = programFile.find_last_of('/');
    if (separator != std::string::npos) {
        const std::string programDirectory = separator == 0 ? "/" : programFile.substr(0, separator);
        [[maybe_unused]] const int changed = ::chdir(programDirectory.c_str());
    }

    LkConfig config;
    switch (LoadLkConfig("lk.conf", config)) {
        case LkConfigStatus::Missing:
            MessageBox(nullptr,
                       L"Unable to open configuration file.Please verify you have installed Win AIK for windows 7 or "
                       L"above.",
                       MessageCaption(), MessageIcon::None, MessageButtons::Ok);
            break;
        case LkConfigStatus::Invalid:
            MessageBox(nullptr, L"Invalid configuration file", MessageCaption(), MessageIcon::None, MessageButtons::Ok);
            return false;
        case LkConfigStatus::Read:
            SetBrandingStrings(config.Branding);
            context.IsCloud = config.IsCloud;
            context.Region = config.Region;
            context.HomeServerName = config.HomeServerName;
            break;
    }

    char startDirectory[PATH_MAX] = {};
    if (::getcwd(startDirectory, sizeof startDirectory) == nullptr) {
        return false;
    }
    context.StartDirectory = startDirectory;

    wizardTitle_ = CompanyName() + L" Recovery Console";
    StartEnvironmentInit(resurgo::settings::EnvironmentInitCommand());
    if (runWizard_) {
        runWizard_(wizardTitle_);
    }
    return false;
}
