// The recovery console: the Qt application, the message boxes on Qt, then the application object's start-up,
// which runs the wizard and returns when it closes. Qt's own options (-platform linuxfb, offscreen) apply;
// --help and --version are answered without a display.
//
// The exit status tells how the console ended: 0 when the operator closed the wizard (Finish, or Cancel
// confirmed), after which the recovery medium restarts the machine as the wizard says; 1 when start-up stopped
// before the wizard (an invalid lk.conf). A crash ends it by a signal.
#include <QApplication>
#include <cstdlib>

#include "app/ResurgoApp.h"
#include "platform/CoreDumps.h"
#include "platform/ui/QtMessageBoxService.h"
#include "wizard/DirectStreamingSession.h"
#include "wizard/ProSheet.h"
#include "wizard/main/ConsoleHelp.h"

int main(int argc, char** argv) {
    DisableCoreDumps();
    if (const std::optional<int> status = AnswerHelpOrVersion(argc, argv)) {
        return *status;
    }
    QApplication application(argc, argv);
    if (const std::optional<int> status = RefuseUnknownArguments(argc, argv)) {
        return *status;
    }
    QtMessageBoxService messageBoxes;
    InstallMessageBoxService(&messageBoxes);
    // The direct-streaming session lives as long as the context; making it opens nothing.
    CreateDirectStreamingSession();

    bool wizardClosed = false;
    CResurgoApp console([&wizardClosed](const std::wstring& title) {
        ProSheet sheet(QString::fromStdWString(title));
        sheet.DoModal();
        wizardClosed = true;
    });
    console.InitInstance();
    return wizardClosed ? EXIT_SUCCESS : EXIT_FAILURE;
}
