// Pictures of the wizard's own pages as the operator sees them, saved in build/screenshots/ for review. The pages
// of the recoveries are pictured by the end-to-end tests, on real disks.
#include <QAbstractButton>

#include "../common/Screenshot.h"
#include "WizardFixture.h"
#include "wizard/AboutDlg.h"

namespace {

TEST_F(WizardTest, ScreenshotsOfTheWizardsOwnPages) {
    SaveScreenshot(sheet_.get(), "welcome");
    CAboutDlg about(sheet_.get());
    about.show();
    SaveScreenshot(&about, "about");
    about.close();

    Click(kNextButtonId);
    WriteFile(programDir_ / "Eula.txt", [] {
        std::ifstream license(RESURGO_SOURCE_DIR "/src/wizard/resources/Eula.txt");
        return std::string(std::istreambuf_iterator<char>(license), {});
    }());
    sheet_->SetActivePage(PageLicense);
    FindControl<QAbstractButton>(sheet_.get(), 1111)->click();
    SaveScreenshot(sheet_.get(), "license");

    Click(kNextButtonId);
    SaveScreenshot(sheet_.get(), "main-options");
}

}  // namespace
