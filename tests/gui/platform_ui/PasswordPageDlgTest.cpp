// The "Enter Password" dialog: an empty key keeps it open, a key that does not open the image ends it with
// Cancel, a good key ends it with OK; the typed key never stays in the edit.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "../common/ModalDialog.h"
#include "../common/OffscreenApp.h"
#include "app/Branding.h"
#include "platform/ScriptedMessageBoxes.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PasswordPageDlg.h"

namespace {

// Observations taken inside the modal callback while the dialog runs; they are read only after
// DoModal returns, so the assertions run outside the dialog's event loop.
struct Seen {
    QString Title;
    // Stays false unless the dialog was still visible right after the first, empty-key click.
    bool StillOpenAfterEmptyKey = false;
    // Starts as Normal, so a test sees Password only if the dialog itself switched the edit to it.
    QLineEdit::EchoMode Echo = QLineEdit::Normal;
    QString Status;
    // Read from the dialog object after DoModal has returned, which shows whether the typed key is
    // still left in the edit.
    QString EditAfterwards;
};

// Shows the dialog, presses OK once with an empty key, then types `key` and presses OK.
int EnterKey(CPasswordPageDlg& dialog, const QString& key, Seen& seen) {
    // The callback runs once the dialog is up, so every click below happens inside DoModal's loop,
    // and DoModal returns only when one of them ends the dialog.
    WhenModalShown([&](QWidget* modal) {
        seen.Title = modal->windowTitle();
        auto* edit = FindControl<QLineEdit>(modal, 1103);
        seen.Echo = edit->echoMode();
        // The first click comes before any text is typed, so it tests the empty-key path that must
        // keep the dialog open.
        FindControl<QPushButton>(modal, 1104)->click();
        seen.StillOpenAfterEmptyKey = modal->isVisible();
        edit->setText(key);
        FindControl<QPushButton>(modal, 1104)->click();
        // The status text is read after the second click: the good-key test expects the validating
        // text here, the rejected-key test an empty one.
        seen.Status = ControlText(FindControl(modal, 1116));
        // If the second click did not end the dialog, the other button is clicked, so DoModal can
        // still return rather than wait.
        if (modal->isVisible()) {
            FindControl<QPushButton>(modal, 1105)->click();
        }
    });
    const int result = dialog.DoModal();
    // The edit is looked up on the dialog object itself, which still exists after DoModal has
    // returned.
    seen.EditAfterwards = FindControl<QLineEdit>(&dialog, 1103)->text();
    return result;
}

TEST(PasswordPageDlg, AGoodKeyEndsWithOkAndIsKept) {
    OffscreenApp();
    ScopedMessageBoxes boxes;
    std::wstring tried;
    // The check callback gets the typed key as a wide string; it records what it was given and
    // accepts only this exact key, so Password() and `tried` must both hold it afterwards.
    CPasswordPageDlg dialog(nullptr, [&](const std::wstring& key) {
        tried = key;
        return key == L"Ch41n-p@ss";
    });
    Seen seen;
    EXPECT_EQ(EnterKey(dialog, "Ch41n-p@ss", seen), QDialog::Accepted);
    EXPECT_EQ(dialog.Password(), L"Ch41n-p@ss");
    EXPECT_EQ(tried, L"Ch41n-p@ss");
    EXPECT_EQ(seen.Title, "Enter Password");
    EXPECT_EQ(seen.Echo, QLineEdit::Password);
    EXPECT_TRUE(seen.StillOpenAfterEmptyKey);
    EXPECT_EQ(seen.Status, "Validating source and destination...");
    EXPECT_TRUE(seen.EditAfterwards.isEmpty());
    // Exactly one box: the error shown for the empty key. The accepted key adds none.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, L"Enter password to decrypt the image for recovery or conversion.");
    EXPECT_EQ(boxes.Shown()[0].Icon, MessageIcon::Error);
    EXPECT_EQ(boxes.Shown()[0].Caption, MessageCaption());
}

TEST(PasswordPageDlg, AKeyThatDoesNotOpenTheImageEndsWithCancel) {
    OffscreenApp();
    ScopedMessageBoxes boxes;
    // This check refuses every key, so the second click must end the dialog with Rejected.
    CPasswordPageDlg dialog(nullptr, [](const std::wstring&) { return false; });
    Seen seen;
    EXPECT_EQ(EnterKey(dialog, "wrong", seen), QDialog::Rejected);
    // A refused key is not kept as the dialog's password.
    EXPECT_TRUE(dialog.Password().empty());
    EXPECT_TRUE(seen.Status.isEmpty());
    EXPECT_TRUE(seen.EditAfterwards.isEmpty());
    // Box 0 is the empty-key error and box 1 is the refusal, whose text must keep its trailing
    // space to compare equal.
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].Text, L"Invalid password. Re-enter the correct password to continue the operation. ");
    EXPECT_EQ(boxes.Shown()[1].Icon, MessageIcon::None);
    EXPECT_EQ(boxes.Shown()[1].Caption, MessageCaption());
}

TEST(PasswordPageDlg, CancelEndsWithoutTryingAKey) {
    OffscreenApp();
    bool tried = false;
    // `return tried = true` both records the call and accepts the key; the test passes only if
    // Cancel ends the dialog before the check is ever reached.
    CPasswordPageDlg dialog(nullptr, [&](const std::wstring&) { return tried = true; });
    WhenModalShown([](QWidget* modal) {
        FindControl<QLineEdit>(modal, 1103)->setText("typed");
        FindControl<QPushButton>(modal, 1105)->click();
    });
    EXPECT_EQ(dialog.DoModal(), QDialog::Rejected);
    EXPECT_FALSE(tried);
    // Text typed before Cancel is cleared as well.
    EXPECT_TRUE(FindControl<QLineEdit>(&dialog, 1103)->text().isEmpty());
}

}  // namespace
