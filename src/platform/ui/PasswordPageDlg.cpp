/*
 * Builds the password dialog in code and gives its edit, buttons and status label control numbers,
 * so they can be found with FindControl. OK runs OnOk, which tries the key through the caller's
 * opensImage_. The key is stored in password_ only when it opens the image. The destructor
 * overwrites that copy with OPENSSL_cleanse.
 */
#include "platform/ui/PasswordPageDlg.h"

#include <openssl/crypto.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/Branding.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/Controls.h"

namespace {

// Control numbers serve as objectNames; OnOk and tests look controls up by them.
constexpr int kPasswordEdit = 1103;
constexpr int kOkButton = 1104;
constexpr int kCancelButton = 1105;
constexpr int kStatusText = 1116;

// Plain-text format keeps a label's text from being read as rich text.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

CPasswordPageDlg::CPasswordPageDlg(QWidget* owner, std::function<bool(const std::wstring& password)> opensImage)
    : QDialog(owner), opensImage_(std::move(opensImage)) {
    setWindowTitle("Enter Password");

    auto* edit = SetControlId(new QLineEdit(this), kPasswordEdit);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(220);
    auto* ok = SetControlId(new QPushButton("OK", this), kOkButton);
    // As the default button, OK is pressed by Enter in the edit.
    ok->setDefault(true);
    auto* cancel = SetControlId(new QPushButton("Cancel", this), kCancelButton);

    auto* grid = new QGridLayout(this);
    grid->addWidget(PlainLabel("Encryption key:", this), 0, 0);
    grid->addWidget(edit, 0, 1);
    grid->addWidget(SetControlId(PlainLabel(QString(), this), kStatusText), 1, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 2, 0, 1, 2);

    connect(ok, &QPushButton::clicked, this, &CPasswordPageDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The typed key leaves the edit however the dialog ends (OK, Cancel, Escape, closing the window).
    connect(this, &QDialog::finished, edit, &QLineEdit::clear);
}

CPasswordPageDlg::~CPasswordPageDlg() {
    // Overwrites the key's characters in place: size() times sizeof(wchar_t) bytes.
    OPENSSL_cleanse(password_.data(), password_.size() * sizeof(wchar_t));
}

int CPasswordPageDlg::DoModal() {
    return exec();
}

void CPasswordPageDlg::OnOk() {
    const std::wstring key = FindControl<QLineEdit>(this, kPasswordEdit)->text().toStdWString();
    if (key.empty()) {
        // Returns without closing, so the operator can type the key again.
        MessageBox(static_cast<QWidget*>(this), L"Enter password to decrypt the image for recovery or conversion.",
                   MessageCaption(), MessageIcon::Error);
        return;
    }
    if (!opensImage_(key)) {
        MessageBox(static_cast<QWidget*>(this),
                   L"Invalid password. Re-enter the correct password to continue the operation. ", MessageCaption());
        // A wrong key ends the dialog as Rejected, after the message; password_ stays empty.
        reject();
        return;
    }
    // The status text is set before accept, while the dialog is still shown.
    SetControlText(FindControl(this, kStatusText), "Validating source and destination...");
    password_ = key;
    accept();
}
