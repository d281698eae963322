// The recovery console: the Qt application, the message boxes on Qt, then the application object's start-up,
// which runs the wizard and returns when it closes. Qt's own options (-platform linuxfb, offscreen) apply;
// --help and --version are answered without a display.
#include <QApplication>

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

    CResurgoApp console([](const std::wstring& title) {
        ProSheet sheet(QString::fromStdWString(title));
        sheet.DoModal();
    });
    console.InitInstance();
    return 0;
}
