// The frame of the wizard: welcome page, licence agreement, finish page and Cancel on every page.
#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>

#include "WizardFixture.h"
#include "app/Branding.h"
#include "wizard/FinishPage.h"
#include "wizard/LicenseAgreement.h"

namespace {

// The sheet is built with the bare name, so the shown title gains a trailing space.
TEST_F(WizardTest, WelcomePageNamesTheProductAndLeadsToTheLicence) {
    ASSERT_EQ(Index(), PageWelcome);
    EXPECT_EQ(sheet_->windowTitle(), "TolvikQuarn Recovery Console ");
    EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1107)), "Welcome to TolvikQuarn Bare Metal Recovery Wizard");
    EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1109)), "About TolvikQuarn Recovery Console");
    EXPECT_TRUE(ControlText(FindControl(sheet_.get(), 1108)).contains("(BMR).Customize your recovery process"));
    // The first page offers Next alone, with no Back.
    EXPECT_EQ(sheet_->WizardButtons(), WizNext);

    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageLicense);
    Click(kBackButtonId);
    EXPECT_EQ(Index(), PageWelcome);
}

// The licence page starts declined. Next is then both absent and disabled.
TEST_F(WizardTest, LicenceMustBeAcceptedAndKeepsTheChoiceWhenComingBack) {
    Click(kNextButtonId);
    auto* accept = FindControl<QAbstractButton>(sheet_.get(), 1111);
    auto* decline = FindControl<QAbstractButton>(sheet_.get(), 1112);
    EXPECT_TRUE(decline->isChecked());
    EXPECT_EQ(sheet_->WizardButtons(), WizBack);
    EXPECT_FALSE(Button(kNextButtonId)->isEnabled());
    // OnWizardNext answers Stay even when called directly, so the page holds the wizard there
    // whatever the button state.
    EXPECT_EQ(PageAt<LicenseAgreement>(PageLicense)->OnWizardNext(), PageAnswer::Stay);
    // The Eula.txt written by the fixture uses CR LF line ends, and the page shows them as bare
    // LF.
    EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1113)), "Resurgo test licence.\nSecond line.\n");

    accept->click();
    EXPECT_EQ(sheet_->WizardButtons(), WizBack | WizNext);
    decline->click();
    EXPECT_EQ(sheet_->WizardButtons(), WizBack);
    accept->click();
    // Leaving by Back and returning by Next keeps the accepted radio button checked.
    Click(kBackButtonId);
    Click(kNextButtonId);
    EXPECT_TRUE(accept->isChecked());
    EXPECT_EQ(sheet_->WizardButtons(), WizBack | WizNext);
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageMainOptions);
    EXPECT_TRUE(boxes_.Shown().empty());
}

// The file holds exactly kMaxLicenseBytes of 'a' and then a tail. The read text has the limit's
// length, and because the tail is the only source of a 'b', no part of it survived.
TEST_F(WizardTest, LicenceTextIsCutAtItsSizeLimit) {
    WriteFile(programDir_ / "Eula.txt", std::string(LicenseAgreement::kMaxLicenseBytes, 'a') + "beyond the limit");
    const std::optional<QString> text = LicenseAgreement::ReadLicenseText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), LicenseAgreement::kMaxLicenseBytes);
    EXPECT_FALSE(text->contains('b'));
}

using WizardDeathTest = WizardTest;

TEST_F(WizardDeathTest, MissingLicenceEndsTheProgramWithExitCodeOne) {
    // The threadsafe style runs the statement in a freshly started test process that repeats
    // SetUp.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the scripted service the box is written to standard error, where the death test reads it. The
    // dying run removes its own program directory, Eula.txt with it.
    EXPECT_EXIT(
        {
            std::filesystem::remove_all(root_);
            InstallMessageBoxService(nullptr);
            Click(kNextButtonId);
        },
        ::testing::ExitedWithCode(1), "Error:Unable to load License File. Exiting application");
}

// The failure text is the same for every operation and names the start directory where the log is
// written. The success text depends on the operation.
TEST_F(WizardTest, FinishPageReportsTheOutcomeAndLeadsBackToTheMainOptions) {
    struct Case {
        bool Succeeded;
        std::int32_t Operation;
        std::string Text;
    };
    const std::string failed =
        "Operation failed. Contact support with the log file created in " + programDir_.string() + " . ";
    const Case cases[] = {
        {false, OpVhdRestore, failed},
        {false, OpDirectStreaming, failed},
        {true, OpVhdRestore, "Recovery completed succesfully. "},
        {true, OpP2vConversion, "P2V conversion completed succesfully."},
        {true, OpDirectStreaming, "Operation completed succesfully. "},
        {true, OpBootRepair, "Operation completed succesfully. "},
    };
    for (const Case& c : cases) {
        TheRecoveryContext().OperationSucceeded = c.Succeeded;
        TheRecoveryContext().Operation = c.Operation;
        // Activating the page again on each pass makes it read the outcome and operation anew.
        sheet_->SetActivePage(PageFinish);
        EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1032)).toStdString(), c.Text)
            << c.Succeeded << " " << c.Operation;
    }
    // After the loop the finish page is still active and offers Back and Finish.
    EXPECT_EQ(sheet_->WizardButtons(), WizBack | WizFinish);
    Click(kBackButtonId);
    // Back from the finish page goes to the main options, not to the previously active page.
    EXPECT_EQ(Index(), PageMainOptions);

    sheet_->SetActivePage(PageFinish);
    Click(kFinishButtonId);
    // Finish hides the sheet and ends it as an accepted dialog.
    EXPECT_FALSE(sheet_->isVisible());
    EXPECT_EQ(sheet_->result(), QDialog::Accepted);
    EXPECT_TRUE(boxes_.Shown().empty());
}

// The scripted answer No must leave every page open and unchanged. Only the final Yes closes the
// sheet, as a rejected dialog.
TEST_F(WizardTest, CancelOnEveryPageAsksAndClosesOnlyOnYes) {
    for (int index = 0; index < PageCount; ++index) {
        sheet_->SetActivePage(index);
        // Clearing per page lets each Cancel be counted alone.
        boxes_.Clear();
        boxes_.Answer(MessageAnswer::No);
        Click(kCancelButtonId);
        ASSERT_EQ(boxes_.Shown().size(), 1u) << "page " << index;
        const ShownMessageBox box = boxes_.Shown().front();
        EXPECT_EQ(box.Text, L"Do you want to cancel and restart this machine?");
        EXPECT_EQ(box.Caption, L"TolvikQuarn Bare Metal Recovery");
        EXPECT_EQ(box.Buttons, MessageButtons::YesNo);
        EXPECT_TRUE(sheet_->isVisible());
        EXPECT_EQ(Index(), index);
        EXPECT_TRUE(Button(kCancelButtonId)->isEnabled());
    }
    // The loop ends on the last page, so Yes is given there.
    boxes_.Answer(MessageAnswer::Yes);
    Click(kCancelButtonId);
    EXPECT_FALSE(sheet_->isVisible());
    EXPECT_EQ(sheet_->result(), QDialog::Rejected);
}

}  // namespace
