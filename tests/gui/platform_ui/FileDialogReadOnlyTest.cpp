// The read-only open-file dialog and the folder picker, driven as an operator would.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "../common/ModalDialog.h"
#include "../common/OffscreenApp.h"
#include "platform/ui/FileDialogReadOnly.h"
#include "support/TempDir.h"

namespace {

// Each test gets a new temporary folder holding one image file and one subfolder; the tests check
// that the dialog leaves both in place.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        std::ofstream(folder_ / "Disk0.vhd") << "image";
        std::filesystem::create_directory(folder_ / "set");
    }

    // Path(".") names the folder itself, so that setDirectory can open it.
    QString Path(const char* name) const { return QString::fromStdString(folder_ / name); }

    TempDir folder_{"resurgo-file-dialog"};
};

TEST_F(FileDialogTest, ChoosingAFileGivesItsPathAndCancelGivesNothing) {
    // The filter set just after the dialog is made replaces the kind's own filter, as the check on
    // filters shows.
    CFileDialog_ReadOnly dialog(nullptr, CFileDialog_ReadOnly::DiskImageFilter);
    dialog.SetFilter("Image File(*.vhd)", "*.vhd");
    QStringList filters;
    WhenModalShown([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->objectName(), "FileDialogReadOnly");
        filters = files->nameFilters();
        files->setDirectory(Path("."));
        files->selectFile(Path("Disk0.vhd"));
        static_cast<QDialog*>(files)->accept();
        // A dialog still visible after accept refused the file. It is rejected so that DoModal
        // returns rather than blocking the test.
        if (files->isVisible()) {
            ADD_FAILURE() << "the dialog did not take the file";
            files->reject();
        }
    });
    EXPECT_TRUE(dialog.DoModal());
    EXPECT_EQ(dialog.GetPathName(), Path("Disk0.vhd"));
    EXPECT_EQ(filters, QStringList{"Image File(*.vhd)"});

    // The same object is used again, and a cancel must clear the path that the earlier choice
    // left.
    WhenModalShown([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(dialog.DoModal());
    EXPECT_TRUE(dialog.GetPathName().isEmpty());
}

TEST_F(FileDialogTest, FilterKindsNameTheirPatterns) {
    // Each filter kind is opened once and closed at once; only the filter it offers is checked.
    for (auto [kind, filter] : {std::pair{CFileDialog_ReadOnly::DiskImageFilter, "Disk Image File(*.smb)"},
                                {CFileDialog_ReadOnly::SimImageFilter, "Image File(*.sim)"}}) {
        CFileDialog_ReadOnly dialog(nullptr, kind);
        QStringList filters;
        WhenModalShown([&](QWidget* modal) {
            filters = static_cast<QFileDialog*>(modal)->nameFilters();
            static_cast<QDialog*>(modal)->reject();
        });
        dialog.DoModal();
        EXPECT_EQ(filters, QStringList{filter});
    }
}

// Delete, Ctrl+X, rename (F2) and the context menu on a file change nothing, and there is no new-folder button.
// A dialog that did offer them would open a menu or a confirmation: the watch closes whatever opens and notes it.
TEST_F(FileDialogTest, TheOperatorCannotChangeTheFolderShown) {
    CFileDialog_ReadOnly dialog(nullptr, CFileDialog_ReadOnly::DiskImageFilter);
    dialog.SetFilter("Image File(*.vhd)", "*.vhd");
    QStringList opened;
    // Both start true, so that the expectations fail if tryChanges stops early at one of its
    // ASSERTs.
    bool newFolderOffered = true;
    bool editorOpened = true;
    const auto tryChanges = [&](QFileDialog* files) {
        files->setDirectory(Path("."));
        auto* view = files->findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        ASSERT_NE(model, nullptr);
        // The file system model loads in the background, so the wait lasts until the file's index
        // exists.
        ServeEventsUntil([&] { return model->index(Path("Disk0.vhd")).isValid(); });
        const QModelIndex file = model->index(Path("Disk0.vhd"));
        view->setCurrentIndex(file);
        // Key clicks reach the view's shortcuts only when the window is active and the view has
        // focus.
        files->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(files));
        view->setFocus();

        // Parented to the dialog, so it goes away with it. Every 20 ms it closes any popup, or any
        // modal other than the dialog, and notes its class.
        auto* watch = new QTimer(files);
        QObject::connect(watch, &QTimer::timeout, [&opened, files] {
            QWidget* popup = QApplication::activePopupWidget();
            QWidget* extra = QApplication::activeModalWidget() != files ? QApplication::activeModalWidget() : nullptr;
            for (QWidget* widget : {popup, extra}) {
                if (widget != nullptr) {
                    opened << widget->metaObject()->className();
                    widget->close();
                }
            }
        });
        watch->start(20);

        QTest::keyClick(view, Qt::Key_Delete);
        QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_F2);
        // Checked right after F2, because a rename would open an editor on the view's viewport.
        editorOpened = !view->viewport()->findChildren<QLineEdit*>().isEmpty();
        const QPoint at = view->visualRect(file).center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &menu);
        // Gives any menu or confirmation time to appear, so that the watch can catch it.
        QTest::qWait(100);
        auto* newFolder = files->findChild<QToolButton*>("newFolderButton");
        // The button must exist and be hidden. A missing one also counts as offered, so a renamed
        // button fails the test.
        newFolderOffered = newFolder == nullptr || newFolder->isVisible();
        watch->stop();
    };
    WhenModalShown([&](QWidget* modal) {
        tryChanges(static_cast<QFileDialog*>(modal));
        static_cast<QDialog*>(modal)->reject();
    });
    dialog.DoModal();
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    EXPECT_FALSE(editorOpened);
    EXPECT_FALSE(newFolderOffered);
    // The dialog must have deleted and moved nothing.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Disk0.vhd"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "set"));
}

TEST_F(FileDialogTest, PickFolderGivesTheChosenFolderOrNothing) {
    QString title;
    WhenModalShown([&](QWidget* modal) {
        auto* folders = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(folders, nullptr);
        EXPECT_EQ(folders->objectName(), "SelectFolder");
        title = folders->windowTitle();
        // Opening the folder and accepting makes that folder the result; a cancel must give an
        // empty path.
        folders->setDirectory(Path("set"));
        static_cast<QDialog*>(folders)->accept();
    });
    EXPECT_EQ(PickFolder(nullptr), Path("set"));
    EXPECT_EQ(title, "Select Folder");

    WhenModalShown([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_TRUE(PickFolder(nullptr).isEmpty());
}

}  // namespace
