// The routes through the pages whose contents the operations bring: where Back and Next lead from each, and the
// buttons each offers. Where a page offers Next only after a choice, the test offers it as the choice would.
#include <QAbstractButton>
#include <QLabel>

#include "WizardFixture.h"

namespace {

// Back from PageTargetDevice depends on the operation: driver injection leads to main options, VHD
// restore to VHD recovery, direct streaming to direct streaming.
TEST_F(WizardTest, OperationPagesLeadWhereTheirOperationGoes) {
    struct Case {
        int From;
        std::int32_t Operation;
        int ButtonId;
        int To;
    };
    const Case cases[] = {
        {PageVhdRecovery, OpVhdRestore, kBackButtonId, PageMainOptions},
        {PageVhdRecovery, OpVhdRestore, kNextButtonId, PageTargetDevice},
        {PageDirectStreaming, OpDirectStreaming, kBackButtonId, PageMainOptions},
        {PageDirectStreaming, OpDirectStreaming, kNextButtonId, PageTargetDevice},
        {PageTargetDevice, OpDriverInjection, kBackButtonId, PageMainOptions},
        {PageTargetDevice, OpVhdRestore, kBackButtonId, PageVhdRecovery},
        {PageTargetDevice, OpDirectStreaming, kBackButtonId, PageDirectStreaming},
        {PageP2v, OpP2vConversion, kBackButtonId, PageMainOptions},
        {PageDriverInstall, OpP2vConversion, kBackButtonId, PageMainOptions},
        {PageDriverInstall, OpP2vConversion, kNextButtonId, PageProgress},
        {PageDissimilarHardware, OpHardwareMigration, kBackButtonId, PageMainOptions},
    };
    for (const Case& c : cases) {
        TheRecoveryContext().Operation = c.Operation;
        // A fresh job for every case, so no case sees what the one before left in the job.
        TheRecoveryContext().Job = std::make_shared<RecoveryJob>();
        sheet_->SetActivePage(c.From);
        // Back and Next are both offered whatever the page set on activation, so Next can be
        // clicked on pages that show only Back.
        sheet_->SetWizardButtons(WizBack | WizNext);
        Click(c.ButtonId);
        EXPECT_EQ(Index(), c.To) << "from " << c.From << " by " << c.ButtonId;
    }
    // No route shows a message box.
    EXPECT_TRUE(boxes_.Shown().empty());
}

// A job for a partition rather than a whole disk is refused on Next, and the refusal also empties
// the source path left in the job.
TEST_F(WizardTest, DirectStreamingRefusesAPartition) {
    TheRecoveryContext().Job = std::make_shared<RecoveryJob>();
    TheRecoveryContext().Job->WholeDisk = false;
    TheRecoveryContext().Job->SourcePath = L"left over";
    sheet_->SetActivePage(PageDirectStreaming);
    sheet_->SetWizardButtons(WizBack | WizNext);
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageDirectStreaming);
    EXPECT_TRUE(TheRecoveryContext().Job->SourcePath.empty());
    ASSERT_EQ(boxes_.Texts().size(), 1u);
    EXPECT_EQ(boxes_.Texts()[0], L"Partition selection is not available,Please select a disk to proceed");
}

TEST_F(WizardTest, DriverInstallGoesOnOnlyForVMware) {
    sheet_->SetActivePage(PageDriverInstall);
    // The page starts with VirtualEnvironment 1; clicking 1039 sets it to 2, and with 2 Next stays
    // on the page and asks for a choice, with no icon.
    EXPECT_EQ(TheRecoveryContext().VirtualEnvironment, 1);
    FindControl<QAbstractButton>(sheet_.get(), 1039)->click();
    EXPECT_EQ(TheRecoveryContext().VirtualEnvironment, 2);
    sheet_->SetWizardButtons(WizBack | WizNext);
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageDriverInstall);
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Text, L"Select a option to continue.");
    EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::None);
}

// The title is read from the label named HeaderTitle; the progress page offers only a disabled
// Finish.
TEST_F(WizardTest, PagesOfferTheirButtonsAndHeaders) {
    struct Case {
        int Page;
        int Buttons;
        QString Title;
    };
    const Case cases[] = {
        {PageVhdRecovery, WizBack, "Recover Disk or a Partition"},
        {PageDirectStreaming, WizBack, "Recover Disk Directly from Server (Direct Streaming)"},
        {PageTargetDevice, WizBack, "Target Disk Selection for Restore or Driver Injection"},
        {PageP2v, WizBack | WizNext, "P2V Conversion"},
        {PageProgress, WizDisabledFinish, "Current operation is in progress."},
    };
    for (const Case& c : cases) {
        sheet_->SetActivePage(c.Page);
        EXPECT_EQ(sheet_->WizardButtons(), c.Buttons) << c.Page;
        EXPECT_EQ(sheet_->findChild<QLabel*>("HeaderTitle")->text(), c.Title);
    }
    // The hardware pages keep the buttons of the page before them.
    sheet_->SetActivePage(PageMainOptions);
    sheet_->SetActivePage(PageDissimilarHardware);
    EXPECT_EQ(sheet_->WizardButtons(), WizBack | WizNext);
}

}  // namespace
