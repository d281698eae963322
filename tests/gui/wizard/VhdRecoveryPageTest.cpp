// The VHD recovery page: which disk of the backup-set listing it offers for a VHD file, what a choice in the
// tree records in the job, when Next is offered, and a folder without a listing.
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include "../common/ModalDialog.h"
#include "WizardFixture.h"

namespace {

// A listing of disk 0 (two partitions) and disk 1 (one partition), and disk 12 when asked.
std::string Listing(bool withDisk12) {
    std::string xml =
        "<?xml version=\"1.0\"?><Larkspur><Config Encryption=\"0\"/><BmrBackupSet FullDirName=\"SET_1\">"
        "<PhysicalServer>"
        "<Disk DiskIndex=\"0\" VolumeLength=\"68719476736\">"
        "<Partition PartitionName=\"C:\\\" StartingOffset=\"1048576\" VolumeLength=\"524288000\" AssociatedDisk=\"0\"/>"
        "<Partition PartitionName=\"D:\\\" StartingOffset=\"525336576\" VolumeLength=\"1048576\" AssociatedDisk=\"0\"/>"
        "</Disk>"
        "<Disk DiskIndex=\"1\" VolumeLength=\"1073741824\">"
        "<Partition PartitionName=\"&lt;b&gt;E:\\\" StartingOffset=\"2097152\" VolumeLength=\"1610612736\" "
        "AssociatedDisk=\"1\"/>"
        "<Partition PartitionName=\"F:\\\" StartingOffset=\"1612709888\" VolumeLength=\"1536\" AssociatedDisk=\"1\"/>"
        "</Disk>";
    if (withDisk12) {
        xml +=
            "<Disk DiskIndex=\"12\" VolumeLength=\"1073741824\">"
            "<Partition PartitionName=\"X:\\\" StartingOffset=\"4096\" VolumeLength=\"2048\" AssociatedDisk=\"12\"/>"
            "</Disk>";
    }
    return xml + "</PhysicalServer></BmrBackupSet></Larkspur>";
}

class VhdRecoveryPageTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        GoToMainOptions();
        TheRecoveryContext().Operation = OpVhdRestore;
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageVhdRecovery);
        images_ = FindControl<QComboBox>(sheet_.get(), 1021);
        tree_ = FindControl<QTreeWidget>(sheet_.get(), 1115);
        ASSERT_TRUE(images_ && tree_);
    }

    // Puts `path` into the box as the operator's selection and shows the page again, which reloads the tree.
    void SelectImage(const std::filesystem::path& path) {
        images_->addItem(QString::fromStdString(path.string()));
        images_->setCurrentIndex(images_->count() - 1);
        sheet_->SetActivePage(PageVhdRecovery);
    }

    // The tree as lines: disks without indent, their partitions indented; name and capacity.
    std::vector<std::string> TreeLines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* disk = tree_->topLevelItem(i);
            lines.push_back((disk->text(0) + " " + disk->text(1)).toStdString());
            for (int j = 0; j < disk->childCount(); ++j) {
                lines.push_back(("  " + disk->child(j)->text(0) + " " + disk->child(j)->text(1)).toStdString());
            }
        }
        return lines;
    }

    bool NextOffered() const { return (sheet_->WizardButtons() & WizNext) != 0; }

    QComboBox* images_ = nullptr;
    QTreeWidget* tree_ = nullptr;
};

TEST_F(VhdRecoveryPageTest, OffersOnlyTheDiskTheFileIsNamedAfter) {
    struct Case {
        const char* File;
        bool WithDisk12;
        std::vector<std::string> Tree;
    };
    const Case cases[] = {
        {"Disk1_1.vhd", false, {"Disk1 1.5GB", "  <b>E:\\ 1.5GB", "  F:\\ 1.5KB"}},
        {"Disk0.vhd", false, {"Disk0 501.0MB", "  C:\\ 500.0MB", "  D:\\ 1.0MB"}},
        {"Disk12.vhd", true, {"Disk12 2.0KB", "  X:\\ 2.0KB"}},  // not disk 1
        {"Disk12_3.vhd", false, {}},
        {"image.vhd", false, {}},
        {"Disk.vhd", false, {}},
    };
    for (const Case& c : cases) {
        const auto folder = root_ / c.File;  // one folder per case, the listing beside the file
        WriteFile(folder / "BACKUPSET.sbc", Listing(c.WithDisk12));
        boxes_.Clear();
        SelectImage(folder / c.File);
        EXPECT_EQ(TreeLines(), c.Tree) << c.File;
        EXPECT_TRUE(boxes_.Shown().empty()) << c.File;
        EXPECT_FALSE(NextOffered()) << c.File;
    }
}

TEST_F(VhdRecoveryPageTest, ChoiceInTheTreeIsRecordedAndLeadsToTheTargetPage) {
    const auto folder = root_ / "set";
    WriteFile(folder / "BACKUPSET.sbc", Listing(false));
    SelectImage(folder / "Disk0_2.vhd");
    ASSERT_EQ(tree_->topLevelItemCount(), 1);
    QTreeWidgetItem* disk = tree_->topLevelItem(0);
    RecoveryJob& job = *TheRecoveryContext().Job;

    tree_->setCurrentItem(disk->child(1));
    EXPECT_TRUE(NextOffered());
    EXPECT_FALSE(job.WholeDisk);
    EXPECT_EQ(job.PartitionOffset, 525336576u);
    EXPECT_EQ(job.PartitionLength, 1048576u);

    // The disk after a partition: the whole disk, with the partition's range still in the job.
    tree_->setCurrentItem(disk);
    EXPECT_TRUE(job.WholeDisk);
    EXPECT_EQ(job.PartitionOffset, 525336576u);
    EXPECT_EQ(job.PartitionLength, 1048576u);

    // Choosing the VHD again in the box forgets the choice made in its tree.
    emit images_->activated(images_->currentIndex());
    EXPECT_FALSE(NextOffered());
    tree_->setCurrentItem(tree_->topLevelItem(0)->child(0));
    ASSERT_TRUE(NextOffered());

    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageTargetDevice);
    EXPECT_EQ(TheRecoveryContext().Job->SourcePath, (folder / "Disk0_2.vhd").wstring());
    EXPECT_EQ(TheRecoveryContext().Job->PartitionOffset, 1048576u);  // kept by the target page's new job
    EXPECT_FALSE(TheRecoveryContext().Job->WholeDisk);

    // Back on the page: Next waits for a new choice.
    Click(kBackButtonId);
    EXPECT_EQ(Index(), PageVhdRecovery);
    EXPECT_FALSE(NextOffered());
}

// A path typed into the box counts once Enter confirms it; typing again takes the tree and Next away until then.
TEST_F(VhdRecoveryPageTest, TypedPathIsShownOnEnter) {
    const auto folder = root_ / "set";
    WriteFile(folder / "BACKUPSET.sbc", Listing(false));
    QLineEdit* edit = images_->lineEdit();
    const auto type = [edit](int key, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(edit, &press);
    };

    edit->setText(QString::fromStdString((folder / "Disk0.vhd").string()));
    EXPECT_EQ(tree_->topLevelItemCount(), 0);
    type(Qt::Key_Return);
    ASSERT_EQ(tree_->topLevelItemCount(), 1);
    tree_->setCurrentItem(tree_->topLevelItem(0));
    ASSERT_TRUE(NextOffered());

    type(Qt::Key_Backspace);
    EXPECT_EQ(tree_->topLevelItemCount(), 0);
    EXPECT_FALSE(NextOffered());
    type(Qt::Key_D, "d");  // the same path again: shown once Enter confirms it
    EXPECT_EQ(tree_->topLevelItemCount(), 0);
    type(Qt::Key_Return);
    EXPECT_EQ(tree_->topLevelItemCount(), 1);
    EXPECT_EQ(images_->count(), 1);
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(VhdRecoveryPageTest, FolderWithoutListingIsReportedAndShowsNothing) {
    const auto withListing = root_ / "set";
    WriteFile(withListing / "BACKUPSET.sbc", Listing(false));
    SelectImage(withListing / "Disk0.vhd");
    ASSERT_EQ(tree_->topLevelItemCount(), 1);
    EXPECT_TRUE(boxes_.Shown().empty());

    const auto without = root_ / "elsewhere";
    std::filesystem::create_directories(without);
    SelectImage(without / "Disk0.vhd");
    EXPECT_EQ(tree_->topLevelItemCount(), 0);
    EXPECT_FALSE(NextOffered());
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Text,
              L"No BMR Config file is found. Choose the correct directory where files are restored from the server.");
    EXPECT_EQ(boxes_.Shown()[0].Caption, L"TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::None);

    // A mistyped folder gives the same message (at once: a folder that is not there is not waited for).
    SelectImage(root_ / "no such folder" / "Disk0.vhd");
    ASSERT_EQ(boxes_.Shown().size(), 2u);
    EXPECT_EQ(boxes_.Shown()[1].Text, boxes_.Shown()[0].Text);
}

// "Browse" adds the chosen file to the box and shows its tree; Cancel changes nothing.
TEST_F(VhdRecoveryPageTest, BrowseShowsTheChosenFilesDisk) {
    const auto folder = root_ / "set";
    WriteFile(folder / "BACKUPSET.sbc", Listing(false));
    WriteFile(folder / "Disk1.vhd", "image");
    auto* browse = FindControl<QAbstractButton>(sheet_->GetPage(PageVhdRecovery), 1098);
    QStringList filters;
    WhenModalShown([&](QWidget* modal) {
        auto* files = static_cast<QFileDialog*>(modal);
        filters = files->nameFilters();
        files->setDirectory(QString::fromStdString(folder.string()));
        files->selectFile(QString::fromStdString((folder / "Disk1.vhd").string()));
        static_cast<QDialog*>(files)->accept();
    });
    browse->click();
    EXPECT_EQ(filters, QStringList{"Image File(*.vhd)"});
    EXPECT_EQ(images_->currentText().toStdString(), (folder / "Disk1.vhd").string());
    EXPECT_EQ(TreeLines(), (std::vector<std::string>{"Disk1 1.5GB", "  <b>E:\\ 1.5GB", "  F:\\ 1.5KB"}));
    EXPECT_EQ(std::filesystem::current_path(), programDir_);
    tree_->setCurrentItem(tree_->topLevelItem(0));
    ASSERT_TRUE(NextOffered());

    WhenModalShown([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    browse->click();
    EXPECT_EQ(images_->count(), 1);
    EXPECT_EQ(tree_->topLevelItemCount(), 1);
    EXPECT_TRUE(NextOffered());
    EXPECT_TRUE(boxes_.Shown().empty());

    // A file chosen again, even the same one, asks for a new choice in its tree.
    WhenModalShown([&](QWidget* modal) {
        static_cast<QFileDialog*>(modal)->selectFile(QString::fromStdString((folder / "Disk1.vhd").string()));
        static_cast<QDialog*>(modal)->accept();
    });
    browse->click();
    EXPECT_EQ(images_->count(), 1);
    EXPECT_FALSE(NextOffered());
}

}  // namespace
