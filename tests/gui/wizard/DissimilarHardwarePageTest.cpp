// The dissimilar hardware page on a real loop disk with NTFS volumes: the installations it lists, its refusal
// without the mandatory choices, and what it hands to the progress page. Other loop disks may exist on the
// machine: entries are picked by the device path or mount path of this test's disk.
#include <QComboBox>

#include "../common/Screenshot.h"
#include "WizardFixture.h"
#include "app/Branding.h"
#include "integration/vhdlib/WindowsProbeDisk.h"
#include "platform/Utf8.h"
#include "wizard/MainOptionPage.h"

namespace {

using namespace disktest;

QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

class DissimilarHardwarePageTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        RequireTools({"sfdisk", "mkntfs", "ntfs-3g", "ntfsls", "mkfs.ext4", "losetup", "mount"});
        ASSERT_FALSE(HasFatalFailure());
        MakeWindowsProbeDisk(dir_ / "disk.raw", dir_ / "fill");
        ASSERT_FALSE(HasFatalFailure());
        disk_.emplace(dir_ / "disk.raw");
        // The "Program Files" volume is mounted: it is listed under its mount path.
        programFiles_ = MapPartition(disk_->Node(), 2);
        ASSERT_TRUE(programFiles_.has_value());
        mounted_ = std::make_unique<NtfsMounted>(programFiles_->Node(), dir_ / "program files volume");
        ASSERT_FALSE(HasFailure());

        GoToMainOptions();
        PageAt<MainOptionPage>(PageMainOptions)->OnCommand(1008);
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageDissimilarHardware);
        installations_ = FindControl<QComboBox>(sheet_.get(), 1052);
        brands_ = FindControl<QComboBox>(sheet_.get(), 1022);
        ASSERT_NE(installations_, nullptr);
        ASSERT_NE(brands_, nullptr);
    }

    void TearDown() override {
        WizardTest::TearDown();
        mounted_.reset();
        programFiles_.reset();
        disk_.reset();
    }

    // The entries of list 1052 that name this test's volumes.
    QStringList OwnInstallations() const {
        QStringList own;
        for (const QString& entry : Entries(installations_)) {
            if (entry.startsWith(QString::fromStdString(disk_->Node() + "p")) ||
                entry == QString::fromStdString(dir_ / "program files volume")) {
                own << entry;
            }
        }
        return own;
    }

    TempDir dir_;
    std::optional<LoopDisk> disk_;
    std::optional<LoopMapping> programFiles_;
    std::unique_ptr<NtfsMounted> mounted_;
    QComboBox* installations_ = nullptr;
    QComboBox* brands_ = nullptr;
};

TEST_F(DissimilarHardwarePageTest, ListsTheVolumesHoldingWindowsWithNothingSelected) {
    const QString node = QString::fromStdString(disk_->Node());
    EXPECT_EQ(OwnInstallations(),
              QStringList({node + "p1", QString::fromStdString(dir_ / "program files volume"), node + "p5"}));
    // Every entry is a record of the page's own listing that holds Windows, in the listing's order.
    QStringList marked;
    ASSERT_NE(TheRecoveryContext().OsScanJob, nullptr);
    for (const DeviceRecord& record : *TheRecoveryContext().OsScanJob->Devices) {
        if (record.HoldsWindowsInstallation) {
            marked << QString::fromStdWString(record.DisplayName);
        }
    }
    EXPECT_EQ(Entries(installations_), marked);

    const struct {
        int Id;
        QStringList Entries;
        bool Visible;
    } lists[] = {
        {1052, Entries(installations_), true},
        {1022, {"Amd", "Intel"}, true},
        {1051, {"Amd", "Intel"}, false},
        {1047, {"Multi Processor", "Uni Processor"}, false},
        {1048, {"Multi Processor", "Uni Processor"}, false},
        {1049,
         {"ACPI Multiprocessor", "ACPI Uniprocessor", "MPS Multiprocessor", "MPS Uniprocesser", "Standard Pc"},
         false},
        {1050,
         {"ACPI Multiprocessor", "ACPI Uniprocessor", "MPS Multiprocessor", "MPS Uniprocesser", "Standard Pc"},
         false},
    };
    for (const auto& list : lists) {
        const auto* control = FindControl<QComboBox>(sheet_.get(), list.Id);
        ASSERT_NE(control, nullptr) << list.Id;
        EXPECT_EQ(Entries(control), list.Entries) << list.Id;
        EXPECT_EQ(control->currentIndex(), -1) << list.Id;
        EXPECT_EQ(control->isVisible(), list.Visible) << list.Id;
    }
    SaveScreenshot(sheet_.get(), "dissimilar-hardware");

    // A new activation lists afresh, in a new job, with nothing selected.
    const std::shared_ptr<RecoveryJob> firstScan = TheRecoveryContext().OsScanJob;
    installations_->setCurrentIndex(0);
    Click(kBackButtonId);
    ASSERT_EQ(Index(), PageMainOptions);
    Click(kNextButtonId);
    ASSERT_EQ(Index(), PageDissimilarHardware);
    EXPECT_NE(TheRecoveryContext().OsScanJob, firstScan);
    EXPECT_EQ(OwnInstallations().size(), 3);
    EXPECT_EQ(installations_->currentIndex(), -1);
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(DissimilarHardwarePageTest, NextWantsAnInstallationAndABrand) {
    const int p5 = installations_->findText(QString::fromStdString(disk_->Node() + "p5"));
    ASSERT_GE(p5, 0);
    const struct {
        int Installation;
        int Brand;
    } incomplete[] = {{-1, -1}, {p5, -1}, {-1, brands_->findText("Intel")}};
    for (const auto& choice : incomplete) {
        boxes_.Clear();
        installations_->setCurrentIndex(choice.Installation);
        brands_->setCurrentIndex(choice.Brand);
        Click(kNextButtonId);
        EXPECT_EQ(Index(), PageDissimilarHardware);
        ASSERT_EQ(boxes_.Shown().size(), 1u);
        EXPECT_EQ(boxes_.Shown()[0].Text, L"Please select all mandatary inputs");
        EXPECT_EQ(boxes_.Shown()[0].Caption, MessageCaption());
        EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::Error);
    }
}

// With both choices the context holds them and the progress page runs the hardware migration; the hidden lists
// give -1. The brand is stored by its place in alphabetical order: "Intel" 1, "Amd" 0.
TEST_F(DissimilarHardwarePageTest, TheChoicesGoToTheContextAndTheProgressPageRunsTheMigration) {
    const struct {
        const char* Brand;
        std::int32_t Stored;
        std::string Installation;
    } cases[] = {
        {"Intel", 1, disk_->Node() + "p5"},
        {"Amd", 0, dir_ / "program files volume"},
    };
    for (const auto& c : cases) {
        if (Index() != PageDissimilarHardware) {
            // Back from the finish page of the last run, with the buttons of the main options page the page keeps.
            sheet_->SetActivePage(PageDissimilarHardware);
            sheet_->SetWizardButtons(WizBack | WizNext);
        }
        RecoveryContext& context = TheRecoveryContext();
        context.TargetCpuBrand = 2;
        context.SourceHalType = context.TargetHalType = context.SourceCpuBrand = 5;
        context.SourceCpuCount = context.TargetCpuCount = 2;
        const int installation = installations_->findText(QString::fromStdString(c.Installation));
        ASSERT_GE(installation, 0) << c.Installation;
        installations_->setCurrentIndex(installation);
        brands_->setCurrentIndex(brands_->findText(c.Brand));
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageProgress) << c.Brand;
        EXPECT_EQ(context.TargetCpuBrand, c.Stored) << c.Brand;
        EXPECT_EQ(context.TargetWindowsVolume, Utf8ToWide(c.Installation));
        for (std::int32_t hidden : {context.SourceHalType, context.TargetHalType, context.SourceCpuBrand,
                                    context.SourceCpuCount, context.TargetCpuCount}) {
            EXPECT_EQ(hidden, -1);
        }
        EXPECT_EQ(context.Operation, OpHardwareMigration);
        ServeEventsUntil([&] { return Index() == PageFinish; });
    }
}

}  // namespace
