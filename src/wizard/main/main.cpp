// The recovery console: the Qt application, the message boxes on Qt, then the application object's start-up,
// which runs the wizard and returns when it closes. Qt's own options (-platform linuxfb, offscreen) apply.
#include <QApplication>

#include "app/ResurgoApp.h"
#include "platform/CoreDumps.h"
#include "platform/ui/QtMessageBoxService.h"
#include "wizard/DirectStreamingSession.h"
#include "wizard/ProSheet.h"

int main(int argc, char** argv) {
    DisableCoreDumps();
    QApplication application(argc, argv);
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
