// The "Enter Password" dialog: asks for the key of an encrypted backup image. OK with an empty key keeps the
// dialog open with a message; otherwise the key is tried on the image (the caller says how) and a wrong key
// ends the dialog with Cancel after saying so. The edit echoes as a password field.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class CPasswordPageDlg : public QDialog {
    Q_OBJECT

public:
    // `opensImage` answers whether the image opens with the given key.
    CPasswordPageDlg(QWidget* owner, std::function<bool(const std::wstring& password)> opensImage);
    ~CPasswordPageDlg() override;

    // Shows the dialog modally: QDialog::Accepted after a key that opens the image, else QDialog::Rejected.
    int DoModal();
    // The accepted key (empty unless DoModal answered Accepted). The caller stores it and the dialog forgets it
    // when it goes away.
    const std::wstring& Password() const { return password_; }

private:
    void OnOk();

    std::function<bool(const std::wstring&)> opensImage_;
    std::wstring password_;
};
