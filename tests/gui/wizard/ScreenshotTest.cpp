// Pictures of the wizard's own pages as the operator sees them, saved in build/screenshots/ for review.
#include <QAbstractButton>
#include <QDir>

#include "WizardFixture.h"
#include "wizard/AboutDlg.h"

namespace {

void Save(QWidget* window, const QString& name) {
    const QString folder = QString(RESURGO_BINARY_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    QApplication::processEvents();
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(folder + "/" + name + ".png")) << name.toStdString();
}

TEST_F(WizardTest, ScreenshotsOfTheWizardsOwnPages) {
    Save(sheet_.get(), "welcome");
    CAboutDlg about(sheet_.get());
    about.show();
    Save(&about, "about");
    about.close();

    Click(kNextButtonId);
    WriteFile(programDir_ / "Eula.txt", [] {
        std::ifstream license(RESURGO_SOURCE_DIR "/src/wizard/resources/Eula.txt");
        return std::string(std::istreambuf_iterator<char>(license), {});
    }());
    sheet_->SetActivePage(PageLicense);
    FindControl<QAbstractButton>(sheet_.get(), 1111)->click();
    Save(sheet_.get(), "license");

    Click(kNextButtonId);
    Save(sheet_.get(), "main-options");

    TheRecoveryContext().Operation = OpVhdRestore;
    TheRecoveryContext().OperationSucceeded = true;
    sheet_->SetActivePage(PageFinish);
    Save(sheet_.get(), "finish");

    // The same page after an operation that failed (here a boot repair whose batch failed).
    TheRecoveryContext().Operation = OpBootRepair;
    TheRecoveryContext().OperationSucceeded = false;
    sheet_->SetActivePage(PageMainOptions);
    sheet_->SetActivePage(PageFinish);
    Save(sheet_.get(), "finish-failed");
}

}  // namespace
