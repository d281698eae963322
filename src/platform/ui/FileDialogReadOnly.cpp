#include "platform/ui/FileDialogReadOnly.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace {

// Swallows, in every widget of `dialog` but its text boxes, the keys that would change a folder in another file
// manager: Delete, Ctrl+V and Ctrl+X. Installed on the application for the time the dialog is shown, so that
// it also sees the keys before the dialog's own shortcuts do.
class ReadOnlyKeys : public QObject {
public:
    explicit ReadOnlyKeys(QWidget* dialog) : dialog_(dialog) { qApp->installEventFilter(this); }
    ~ReadOnlyKeys() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (widget == nullptr || !dialog_->isAncestorOf(widget) || qobject_cast<QLineEdit*>(widget) != nullptr) {
            return false;
        }
        if (!IsChangingKey(*static_cast<QKeyEvent*>(event))) {
            return false;
        }
        // An accepted shortcut override keeps the dialog's own Delete shortcut from firing; the key press that
        // follows is swallowed here too.
        event->accept();
        return true;
    }

private:
    static bool IsChangingKey(const QKeyEvent& key) {
        if (key.key() == Qt::Key_Delete) {
            return true;
        }
        return (key.modifiers() & Qt::ControlModifier) && (key.key() == Qt::Key_V || key.key() == Qt::Key_X);
    }

    QWidget* dialog_;
};

// The dialog's name filter: the text shown, with its pattern in brackets unless the text already ends with it.
QString NameFilter(const QString& text, const QString& pattern) {
    const QString bracketed = "(" + pattern + ")";
    return text.endsWith(bracketed) ? text : text + " " + bracketed;
}

// Takes from the dialog's views every way of changing the folders shown: editing names, context menus (rename,
// delete, new folder), dragging files out and dropping files in.
void MakeViewsReadOnly(QFileDialog& dialog) {
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>()) {
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->setDragEnabled(false);
        view->setDragDropMode(QAbstractItemView::NoDragDrop);
        view->setAcceptDrops(false);
        view->viewport()->setAcceptDrops(false);
    }
    if (auto* newFolder = dialog.findChild<QToolButton*>("newFolderButton")) {
        newFolder->hide();
    }
}

}  // namespace

CFileDialog_ReadOnly::CFileDialog_ReadOnly(QWidget* owner, int filterKind) : owner_(owner) {
    if (filterKind == SimImageFilter) {
        SetFilter("Image File(*.sim)", "*.sim");
    } else {
        SetFilter("Disk Image File(*.smb)", "*.smb");
    }
}

void CFileDialog_ReadOnly::SetFilter(const QString& text, const QString& pattern) {
    filterText_ = text;
    filterPattern_ = pattern;
}

bool CFileDialog_ReadOnly::DoModal() {
    QFileDialog dialog(owner_);
    dialog.setObjectName("FileDialogReadOnly");
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(NameFilter(filterText_, filterPattern_));
    MakeViewsReadOnly(dialog);

    const ReadOnlyKeys keys(&dialog);
    pathName_.clear();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    pathName_ = dialog.selectedFiles().constFirst();
    return true;
}

QString PickFolder(QWidget* owner) {
    QFileDialog dialog(owner, "Select Folder");
    dialog.setObjectName("SelectFolder");
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}
