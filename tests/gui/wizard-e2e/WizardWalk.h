// The wizard driven end to end as an operator drives it, on real loop disks: the pages are reached through their
// numbered controls, the file, folder and password dialogs are answered from the UI thread's event loop while
// they are modal, and every operation runs on the progress page until the finish page appears.
//
// The source is a 40 MiB GPT disk in two versions: partition 1 (1 MiB from the start, 16 MiB long) holds an ext4
// filesystem whose files change between them, and the newer one also has data outside the partition. The image
// writer makes of them an AES-256, LZ4 chain Disk0.vhd + Disk0_1.vhd with its backup-set listing, as the backup
// server leaves it for the console. Targets are loop devices over files of the test's own, picked by device path.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "../common/ModalDialog.h"
#include "../common/Screenshot.h"
#include "../wizard/WizardFixture.h"
#include "integration/vhdlib/LoopDiskFixtures.h"
#include "platform/Utf8.h"
#include "support/TempDir.h"
#include "wizard/MainOptionPage.h"

// Texts of the pages in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace walk {

using namespace disktest;

inline constexpr const char* kPassword = "Ch41n-p@ss";
inline const QString kRestoreSucceeded = "Recovery completed succesfully. ";
inline const QString kConversionSucceeded = "P2V conversion completed succesfully.";

struct RecoverySource {
    static constexpr std::uint64_t kSize = 40 * MiB;
    static constexpr std::uint64_t kPartitionOffset = 1 * MiB;
    static constexpr std::uint64_t kPartitionLength = 16 * MiB;

    std::string Raw;     // the newer version as a raw disk: what every restore must give back
    std::string Newest;  // the chain's newest file, Disk0_1.vhd, with the listing beside it
};

inline RecoverySource BuildRecoverySource(const TempDir& dir) {
    const std::string v0 = dir / "v0.raw";
    const std::string v1 = dir / "v1.raw";
    MakeDiskFile(v0, RecoverySource::kSize, "label: gpt\nstart=2048, size=32768, type=L\n");
    {
        LoopDisk disk(v0);
        std::optional<LoopMapping> partition = MapPartition(disk.Node(), 1);
        EXPECT_TRUE(partition.has_value());
        if (partition) {
            EXPECT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-L", "payload", partition->Node()}), 0);
        }
    }
    ChangeFiles(v0, dir / "m", [](const std::string& folder) {
        WriteFile(folder + "/a.txt", "first version of a\n");
        std::string big(3 * MiB, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) {
            big[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        WriteFile(folder + "/big.bin", big);
    });
    fs::copy_file(v0, v1);
    ChangeFiles(v1, dir / "m", [](const std::string& folder) { WriteFile(folder + "/b.txt", "added later\n"); });
    FillRange(v1, 20 * MiB, 4 * MiB + 512, 'D');
    WriteFile(dir / "password", std::string(kPassword) + "\n");
    fs::create_directories(dir / "chain");
    return {v1, WriteChain({Tool("resurgo-image-writer"), "--out", dir / "chain", "--compression", "lz4", "--cipher",
                            "5", "--password-file", dir / "password", v0, v1})};
}

// What a target holds: a file's bytes, or a folder's names and sizes. Refused operations must leave it as it was.
inline std::string Snapshot(const std::string& path) {
    if (!fs::is_directory(path)) {
        return ReadFile(path);
    }
    std::string listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        listing += entry.path().filename().string() + " " +
                   std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + "\n";
    }
    return listing;
}

class WizardWalkTest : public WizardTest {
protected:
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        RequireTools({"sfdisk", "mkfs.ext4", "e2fsck", "cmp", "qemu-img", "losetup", "mount"});
        ASSERT_FALSE(HasFatalFailure());
        if (dir_ == nullptr) {
            dir_ = new TempDir("resurgo-walk-source");
            source_ = BuildRecoverySource(*dir_);
        }
        ASSERT_FALSE(source_.Newest.empty()) << "the source chain could not be written";
        WizardTest::SetUp();
        RecoveryContext& context = TheRecoveryContext();
        context.Password.clear();
        context.ImageEncrypted = 0;
        context.EncryptionType.clear();
        work_ = std::make_unique<TempDir>("resurgo-walk");
    }

    void TearDown() override {
        WizardTest::TearDown();
        TheRecoveryContext().Password.clear();
        work_.reset();
    }

    template <typename Control = QWidget>
    Control* Find(int id) const {
        Control* control = FindControl<Control>(sheet_.get(), id);
        EXPECT_NE(control, nullptr) << "no control " << id;
        return control;
    }
    void ClickControl(int id) const {
        if (QAbstractButton* button = Find<QAbstractButton>(id)) {
            button->click();
        }
    }

    // Clicks with the mouse, as the operator does, on a row of a list or tree (scrolled into view first).
    static void ClickRow(QAbstractItemView* view, const QModelIndex& row) {
        view->scrollTo(row);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    }

    // Runs `action`, which must show a modal dialog; `answer` fills and ends it from the dialog's event loop.
    static void Answering(const char* dialog, std::function<void(QWidget*)> answer,
                          const std::function<void()>& action) {
        auto answered = std::make_shared<bool>(false);
        WhenModalShown([answered, answer = std::move(answer)](QWidget* modal) {
            *answered = true;
            answer(modal);
        });
        action();
        EXPECT_TRUE(*answered) << "the " << dialog << " was not shown";
    }

    // Button `browseId` shows the read-only file dialog; `file` is chosen in it.
    void BrowseFile(int browseId, const std::string& file) {
        Answering(
            "file dialog",
            [file](QWidget* modal) {
                auto* dialog = static_cast<QFileDialog*>(modal);
                dialog->setDirectory(QString::fromStdString(fs::path(file).parent_path()));
                dialog->selectFile(QString::fromStdString(file));
                static_cast<QDialog*>(dialog)->accept();
            },
            [&] { ClickControl(browseId); });
    }

    void BrowseFolder(int browseId, const std::string& folder) {
        Answering(
            "folder dialog",
            [folder](QWidget* modal) {
                auto* dialog = static_cast<QFileDialog*>(modal);
                dialog->setDirectory(QString::fromStdString(folder));
                static_cast<QDialog*>(dialog)->accept();
            },
            [&] { ClickControl(browseId); });
    }

    // Next on a page that asks for the image's key first: the password dialog is answered with `password`
    // (pictured when `screenshot` is given) and the walk goes on as far as the wizard takes it.
    void NextWithPassword(const std::string& password, const QString& screenshot = {}) {
        Answering(
            "password dialog",
            [password, screenshot](QWidget* dialog) {
                FindControl<QLineEdit>(dialog, 1103)->setText(QString::fromStdString(password));
                if (!screenshot.isEmpty()) {
                    SaveScreenshot(dialog, screenshot);
                }
                FindControl<QAbstractButton>(dialog, 1104)->click();
            },
            [&] { Click(kNextButtonId); });
    }

    // To the main options page: forward from the welcome page, else back from where the wizard stands.
    void ToMainOptions() {
        if (Index() < PageMainOptions) {
            GoToMainOptions();
        }
        for (int step = 0; Index() != PageMainOptions && step < 3; ++step) {
            Click(kBackButtonId);
        }
        ASSERT_EQ(Index(), PageMainOptions);
    }

    // Main options → the VHD page.
    void OpenVhdPage() {
        ToMainOptions();
        ClickControl(1007);
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageVhdRecovery);
    }

    // On the VHD page: the image through Browse, then the disk item or its partition in the tree.
    void ChooseImage(const std::string& image, bool wholeDisk) {
        BrowseFile(1098, image);
        auto* tree = Find<QTreeWidget>(1115);
        ASSERT_NE(tree, nullptr);
        const QList<QTreeWidgetItem*> disks = tree->findItems("Disk0", Qt::MatchExactly);
        ASSERT_EQ(disks.size(), 1) << "the tree shows no item Disk0";
        QTreeWidgetItem* item = wholeDisk ? disks[0] : disks[0]->child(0);
        ASSERT_NE(item, nullptr) << "Disk0 has no partition";
        ClickRow(tree, tree->indexFromItem(item));
        ASSERT_TRUE(sheet_->WizardButtons() & WizNext) << "a choice in the tree offers Next";
    }

    // On the target device page: the row of the device `node` (a disk, or a partition's mapping).
    void ChooseTarget(const std::string& node) {
        auto* list = Find<QAbstractItemView>(1015);
        ASSERT_NE(list, nullptr);
        QAbstractItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(Qt::UserRole).toString() == QString::fromStdString(node)) {
                ClickRow(list, index);
                ASSERT_TRUE(sheet_->WizardButtons() & WizNext) << "a device row offers Next";
                return;
            }
        }
        FAIL() << "the target list has no row for " << node;
    }

    // Serves the wizard while the operation runs, until the finish page is current.
    void WaitForFinish() {
        ServeEventsUntil([&] { return Index() == PageFinish; });
    }

    // A whole walk of a VHD restore: main options, the VHD page, the target page, the password dialog; then the
    // progress page until the finish page when every check passes. With `pictures` each step is pictured.
    void WalkRestore(bool wholeDisk, const std::string& target, const std::string& password = kPassword,
                     bool pictures = false) {
        OpenVhdPage();
        ChooseImage(source_.Newest, wholeDisk);
        if (pictures) {
            SaveScreenshot(sheet_.get(), "vhd-recovery");
        }
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageTargetDevice);
        ChooseTarget(target);
        if (pictures) {
            SaveScreenshot(sheet_.get(), "target-device");
        }
        NextWithPassword(password, pictures ? "password" : "");
        if (Index() == PageProgress) {
            if (pictures) {
                SaveScreenshot(sheet_.get(), "progress", false);
            }
            WaitForFinish();
        }
    }

    // Main options (the conversion has no button there: its command is given as the button would) → the P2V page
    // with the image, the folder and the format (1 = VHD, 2 = VMDK) chosen.
    void OpenP2vPage(const std::string& folder, std::int32_t format) {
        ToMainOptions();
        PageAt<MainOptionPage>(PageMainOptions)->OnCommand(1009);
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageP2v);
        BrowseFile(1019, source_.Newest);
        BrowseFolder(1021, folder);
        ClickControl(format == 1 ? 1036 : 1035);
    }

    QString FinishText() const { return ControlText(Find(1032)); }
    QString FailedText() const {
        return QString::fromStdString("Operation failed. Contact support with the log file created in " +
                                      programDir_.string() + " . ");
    }

    static inline TempDir* dir_ = nullptr;
    static inline RecoverySource source_;
    std::unique_ptr<TempDir> work_;
};

}  // namespace walk
