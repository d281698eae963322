// The target device page on real loop disks: what it lists in whole-disk and partition mode, how Next follows
// the chosen device when disks come and go, and the refusals it shows. Other loop devices may exist on the
// machine: rows are picked by the device path the listing gives them.
#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <chrono>
#include <memory>
#include <thread>

#include "../common/ModalDialog.h"
#include "WizardFixture.h"
#include "integration/vhdlib/LoopDiskFixtures.h"
#include "platform/Utf8.h"
#include "streaming/RemoteDiskRecovery.h"
#include "wizard/ImagePasswordPrompt.h"

namespace {

using namespace disktest;

constexpr const wchar_t* kSelectTarget = L"Please select a target device";

// Waits until the kernel has let go of a loop device this test detached.
void WaitUntilDetached(const std::string& node) {
    const fs::path backing = fs::path("/sys/block") / fs::path(node).filename() / "loop" / "backing_file";
    for (int i = 0; i < 200 && fs::exists(backing); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(fs::exists(backing)) << node << " is still attached";
}

class TargetDevicePageTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        RequireTools({"sfdisk", "losetup"});
        ASSERT_FALSE(HasFatalFailure());
        // A 32 MiB source disk with one partition, as a VHD with its listing: Disk0.vhd.
        const std::string raw = dir_ / "source.raw";
        MakeDiskFile(raw, 32 * MiB, "label: gpt\nstart=2048, size=32768, type=L\n");
        fs::create_directories(dir_ / "set");
        image_ = WriteChain({Tool("resurgo-image-writer"), "--out", dir_ / "set", raw});
        ASSERT_FALSE(image_.empty());
        // Targets: a 64 MiB disk with two partitions, and a disk too small for the source.
        MakeDiskFile(dir_ / "large.raw", 64 * MiB,
                     "label: gpt\nstart=2048, size=40960, type=L\nstart=43008, size=40960, type=L\n");
        MakeBlankFile(dir_ / "small.raw", 16 * MiB);
        // The small disk first: the loop device it frees when a test detaches it is numbered before the large one.
        small_.emplace(dir_ / "small.raw");
        large_.emplace(dir_ / "large.raw");

        RecoveryContext& context = TheRecoveryContext();
        context.Session->DriverFolder.clear();
        context.ImageEncrypted = 0;
        GoToMainOptions();
    }

    void TearDown() override {
        WizardTest::TearDown();  // the sheet first: nothing holds the disks when they are detached
        small_.reset();
        large_.reset();
    }

    // Shows the target page for `operation`, as the VHD page leaves the job: the image and whole disk or the
    // source's partition.
    void ShowTargetPage(std::int32_t operation, bool wholeDisk) {
        RecoveryContext& context = TheRecoveryContext();
        context.Operation = operation;
        context.Job = std::make_shared<RecoveryJob>();
        context.Job->SourcePath = Utf8ToWide(image_);
        context.Job->WholeDisk = wholeDisk;
        context.Job->PartitionOffset = 1 * MiB;
        context.Job->PartitionLength = 16 * MiB;
        sheet_->SetActivePage(PageTargetDevice);
        ASSERT_EQ(Index(), PageTargetDevice);
        list_ = FindControl<QTreeWidget>(sheet_.get(), 1015);
        ASSERT_NE(list_, nullptr);
    }

    // The device record a row names, by its "index" column, in the listing that filled the list.
    const DeviceRecord& RecordOf(const QTreeWidgetItem* row) const {
        return TheRecoveryContext().Job->Devices->at(row->text(3).toULong());
    }
    // The row of the device at `path` (a disk row or a volume row, as the mode lists them), or nullptr.
    QTreeWidgetItem* RowOf(const std::string& path) const {
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            if (RecordOf(list_->topLevelItem(i)).DevicePath == Utf8ToWide(path)) {
                return list_->topLevelItem(i);
            }
        }
        return nullptr;
    }
    void Choose(const std::string& path) {
        QTreeWidgetItem* row = RowOf(path);
        ASSERT_NE(row, nullptr) << path << " is not listed";
        list_->setCurrentItem(row);
        ASSERT_EQ(sheet_->WizardButtons(), WizBack | WizNext);
    }
    std::wstring Warning() const {
        return ControlText(FindControl(sheet_->GetPage(PageTargetDevice), 1117)).toStdWString();
    }

    TempDir dir_{"resurgo-target-page"};
    std::string image_;
    std::optional<LoopDisk> large_;
    std::optional<LoopDisk> small_;
    QTreeWidget* list_ = nullptr;
};

TEST_F(TargetDevicePageTest, WholeDiskModeListsDisksAndPartitionModeListsVolumes) {
    ShowTargetPage(OpVhdRestore, true);
    EXPECT_EQ(sheet_->WizardButtons(), WizBack);
    EXPECT_EQ(Warning(), L"");
    const QTreeWidgetItem* header = list_->headerItem();
    EXPECT_EQ((std::vector<QString>{header->text(0), header->text(1), header->text(2), header->text(3)}),
              (std::vector<QString>{"Device Name", "Type", "Total Size", "index"}));
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        EXPECT_EQ(list_->topLevelItem(i)->text(0), "Entire Disk");
    }
    const QTreeWidgetItem* large = RowOf(large_->Node());
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->text(1).toStdWString(), L"DISK-" + std::to_wstring(RecordOf(large).DiskNumber));
    EXPECT_EQ(large->text(2), "64.0 MB - GPT");
    const std::size_t largePosition = large->text(3).toULong();
    ASSERT_NE(RowOf(small_->Node()), nullptr);
    EXPECT_EQ(RowOf(small_->Node())->text(2), "16.0 MB - RAW");
    Choose(large_->Node());
    EXPECT_EQ(Warning(),
              L"WARNING : The selected destination [Disk/Drive] will be formatted during restore and the existing "
              L"data present in the disk/drive will be lost.");

    // Partition mode: the large disk's two volumes, at the positions after its disk record.
    ShowTargetPage(OpVhdRestore, false);
    EXPECT_EQ(sheet_->WizardButtons(), WizBack);
    EXPECT_EQ(Warning(), L"");
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        EXPECT_NE(list_->topLevelItem(i)->text(0), "Entire Disk");
    }
    const std::string firstVolume = large_->Node() + "p1";
    const std::string secondVolume = large_->Node() + "p2";
    ASSERT_NE(RowOf(firstVolume), nullptr);
    ASSERT_NE(RowOf(secondVolume), nullptr);
    EXPECT_EQ(RowOf(firstVolume)->text(0).toStdString(), firstVolume);
    EXPECT_EQ(RowOf(firstVolume)->text(2), "20.0 MB");
    EXPECT_EQ(RowOf(firstVolume)->text(3).toULong(), largePosition + 1);
    EXPECT_EQ(RowOf(secondVolume)->text(3).toULong(), largePosition + 2);
    EXPECT_EQ(RowOf(small_->Node()), nullptr);  // a disk without partitions has no volume rows
}

TEST_F(TargetDevicePageTest, NextRefusesWithTheReasonAndStays) {
    ShowTargetPage(OpVhdRestore, true);
    sheet_->SetWizardButtons(WizBack | WizNext);  // the page offers no Next without a choice; the sheet could
    Click(kNextButtonId);
    Choose(small_->Node());
    Click(kNextButtonId);  // the image does not fit
    TheRecoveryContext().Job->SourcePath = Utf8ToWide(dir_.File("set/gone.vhd"));
    Click(kNextButtonId);  // the check refuses without a reason of its own
    EXPECT_EQ(Index(), PageTargetDevice);
    const std::vector<ShownMessageBox> shown = boxes_.Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].Text, kSelectTarget);
    EXPECT_EQ(shown[0].Icon, MessageIcon::Error);
    EXPECT_EQ(shown[1].Text,
              L"The available disk space on the target drive is less than the size of the image to restore.");
    EXPECT_EQ(shown[1].Icon, MessageIcon::None);
    EXPECT_EQ(shown[2].Text, L"The image file " + Utf8ToWide(dir_.File("set/gone.vhd")) + L" cannot be found.");
    for (const ShownMessageBox& box : shown) {
        EXPECT_EQ(box.Caption, L"TolvikQuarn Bare Metal Recovery");
    }
}

TEST_F(TargetDevicePageTest, NextFollowsTheChosenDeviceWhenDisksComeAndGo) {
    // A disk detached after the listing: the operator is told to choose again, from the devices there are now.
    ShowTargetPage(OpVhdRestore, true);
    const std::string smallNode = small_->Node();
    Choose(smallNode);
    small_.reset();
    WaitUntilDetached(smallNode);
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageTargetDevice);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::wstring>{kSelectTarget});
    EXPECT_EQ(RowOf(smallNode), nullptr);
    EXPECT_EQ(sheet_->WizardButtons(), WizBack);

    // A disk attached after the listing takes the lowest free loop device, usually the small disk's, numbered
    // before the chosen disk, whose position then moves: the restore still goes to the chosen disk, under the
    // number it has now.
    Choose(large_->Node());
    const int listedNumber = RecordOf(RowOf(large_->Node())).DiskNumber;
    MakeBlankFile(dir_ / "newcomer.raw", 8 * MiB);
    LoopDisk newcomer(dir_ / "newcomer.raw");
    boxes_.Clear();
    Click(kNextButtonId);
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_EQ(Index(), PageProgress);
    const RecoveryJob& job = *TheRecoveryContext().Job;
    EXPECT_EQ(job.TargetPath, Utf8ToWide(large_->Node()));
    bool listed = false;
    for (const DeviceRecord& record : *job.Devices) {
        if (record.IsDisk && record.DevicePath == job.TargetPath) {
            EXPECT_EQ(job.TargetDiskNumber, record.DiskNumber);
            listed = true;
        }
    }
    EXPECT_TRUE(listed);
    if (newcomer.Node() == smallNode) {
        EXPECT_EQ(job.TargetDiskNumber, listedNumber + 1);
    }
}

// The key of an encrypted image: derived from the backup set's folder name for encryption type "2" without a
// dialog, else typed by the operator; a dialog closed with Cancel keeps the page.
TEST_F(TargetDevicePageTest, EncryptedImageIsCheckedWithItsKey) {
    RecoveryContext& context = TheRecoveryContext();
    context.BackupSetDirName = "SET_ENC";
    const std::string key = WideToUtf8(DerivedImagePassword(context.BackupSetDirName));
    WriteFile(dir_ / "key", key + "\n");
    fs::create_directories(dir_ / "enc");
    image_ = WriteChain({Tool("resurgo-image-writer"), "--out", dir_ / "enc", "--compression", "lz4", "--cipher", "5",
                         "--password-file", dir_ / "key", "--no-listing", dir_ / "source.raw"});
    ASSERT_FALSE(image_.empty());
    struct Case {
        const char* EncryptionType;
        const char* Typed;  // nullptr: Cancel
        int Dialogs;
        int Page;
    };
    const Case cases[] = {
        {"1", nullptr, 1, PageTargetDevice},
        {"1", key.c_str(), 1, PageProgress},
        {"2", nullptr, 0, PageProgress},
    };
    for (const Case& c : cases) {
        context.EncryptionType = c.EncryptionType;
        context.Password.clear();
        context.ImageEncrypted = 1;
        ShowTargetPage(OpVhdRestore, true);
        Choose(large_->Node());
        int dialogs = 0;
        if (c.Dialogs > 0) {  // a driver armed for a dialog that never comes would answer a later one
            WhenModalShown([&](QWidget* modal) {
                ++dialogs;
                if (c.Typed == nullptr) {
                    FindControl<QAbstractButton>(modal, 1105)->click();
                } else {
                    FindControl<QLineEdit>(modal, 1103)->setText(c.Typed);
                    FindControl<QAbstractButton>(modal, 1104)->click();
                }
            });
        }
        Click(kNextButtonId);
        EXPECT_EQ(dialogs, c.Dialogs) << c.EncryptionType;
        EXPECT_EQ(Index(), c.Page) << c.EncryptionType;
        EXPECT_EQ(context.Password, c.Page == PageProgress ? Utf8ToWide(key) : L"") << c.EncryptionType;
    }
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(TargetDevicePageTest, DriverInjectionListsDisksAndNeedsAFolder) {
    ShowTargetPage(OpDriverInjection, false);
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        EXPECT_EQ(list_->topLevelItem(i)->text(0), "Entire Disk");
    }
    const PropertyPage* page = sheet_->GetPage(PageTargetDevice);  // 1029 is also the command prompt's number
    auto* browse = FindControl<QAbstractButton>(page, 1029);
    auto* inject = FindControl<QAbstractButton>(page, 1119);
    EXPECT_FALSE(browse->isEnabled());
    inject->click();
    EXPECT_TRUE(browse->isEnabled());
    inject->click();
    EXPECT_FALSE(browse->isEnabled());

    Choose(small_->Node());  // no size check for a driver injection
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageTargetDevice);
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Text, L"Please select a folder to inject drivers to recovered OS.");
    EXPECT_EQ(boxes_.Shown()[0].Caption, L"Error");
    EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::Error);

    // With a folder chosen by "Browse" the progress page follows.
    fs::create_directories(dir_.File("drivers"));
    inject->click();
    WhenModalShown([&](QWidget* modal) {
        static_cast<QFileDialog*>(modal)->setDirectory(QString::fromStdString(dir_.File("drivers")));
        static_cast<QDialog*>(modal)->accept();
    });
    browse->click();
    EXPECT_EQ(TheRecoveryContext().Session->DriverFolder, Utf8ToWide(dir_.File("drivers")));
    EXPECT_EQ(Warning(),
              L"WARNING : The Drivers in the selected folder will be injected to the destination [Disk/Drive]");
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageProgress);
    EXPECT_EQ(TheRecoveryContext().Job->TargetPath, Utf8ToWide(small_->Node()));

    sheet_->SetActivePage(PageTargetDevice);
    Click(kBackButtonId);
    EXPECT_EQ(Index(), PageMainOptions);
}

}  // namespace
