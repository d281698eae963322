/*
 * Converts the platform-neutral icon and button set into their QMessageBox equivalents, runs the
 * box modally on the UI thread through SendToUiThread, and maps the clicked standard button back
 * to a MessageAnswer. A box closed without any button gets the answer that DismissAnswer picks for
 * its button set.
 */
#include "platform/ui/QtMessageBoxService.h"

#include <QMessageBox>
#include <QWidget>

#include "platform/ui/UiThread.h"

namespace {

// Error becomes Critical; None, or any value outside the enum, falls through to NoIcon.
QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Ok, or any value outside the enum, falls through to a single Ok button.
QMessageBox::StandardButtons ToQtButtons(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MessageButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MessageButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

// The answer when the box is closed without a button (Escape, window close): what Escape means for these buttons.
MessageAnswer DismissAnswer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok:
            return MessageAnswer::Ok;
        case MessageButtons::YesNo:
            return MessageAnswer::No;
        case MessageButtons::OkCancel:
        case MessageButtons::YesNoCancel:
            break;
    }
    return MessageAnswer::Cancel;
}

}  // namespace

MessageAnswer QtMessageBoxService::Show(void* owner, const std::wstring& text, const std::wstring& caption,
                                        MessageIcon icon, MessageButtons buttons) {
    // The lambda captures the arguments by reference, which holds because SendToUiThread blocks
    // until the box has closed; `owner` must be a QWidget* or nullptr for the cast.
    return SendToUiThread([&] {
        QMessageBox box(ToQtIcon(icon), QString::fromStdWString(caption), QString::fromStdWString(text),
                        ToQtButtons(buttons), static_cast<QWidget*>(owner));
        // exec returns the clicked StandardButton; any other value goes to DismissAnswer.
        switch (box.exec()) {
            case QMessageBox::Ok:
                return MessageAnswer::Ok;
            case QMessageBox::Cancel:
                return MessageAnswer::Cancel;
            case QMessageBox::Yes:
                return MessageAnswer::Yes;
            case QMessageBox::No:
                return MessageAnswer::No;
            default:
                return DismissAnswer(buttons);
        }
    });
}
