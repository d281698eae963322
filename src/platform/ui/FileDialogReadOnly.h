// The file and folder pickers of the wizard. CFileDialog_ReadOnly is an open-file dialog in which the operator
// can choose an existing file but change nothing in the folders shown (no rename, delete, new folder, paste or
// drag). PickFolder is the folder-picking dialog titled "Select Folder".
//
// Both are modal QFileDialogs drawn by Qt itself (never the desktop's own dialog), so that they look and behave
// the same on the recovery medium, over VNC and offscreen. While one is shown it is
// QApplication::activeModalWidget(), with the objectName "FileDialogReadOnly" or "SelectFolder"; tests choose a
// file with selectFile() and accept().
#pragma once

#include <QString>

class QWidget;

class CFileDialog_ReadOnly {
public:
    enum FilterKind : int {
        DiskImageFilter = 1,  // "Disk Image File(*.smb)"
        SimImageFilter = 2,   // "Image File(*.sim)"
    };

    CFileDialog_ReadOnly(QWidget* owner, int filterKind);

    // Replaces the filter: the text shown (e.g. "Image File(*.vhd)") and its pattern ("*.vhd").
    void SetFilter(const QString& text, const QString& pattern);
    // Shows the dialog; true when the operator chose a file.
    bool DoModal();
    // The chosen file's full path; empty before a choice or after Cancel.
    QString GetPathName() const { return pathName_; }

private:
    QWidget* owner_;
    QString filterText_;
    QString filterPattern_;
    QString pathName_;
};

// Shows the folder-picking dialog titled "Select Folder"; the chosen folder, or empty when cancelled.
QString PickFolder(QWidget* owner);
