// The one way the system shows a message box. The application installs the Qt implementation; tests install a
// scripted responder that records every box. Code outside the UI layer shows messages only through this.
#pragma once

#include <string>

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows the box modally over `owner` (a window of the UI layer, or nullptr) and returns the operator's answer.
    // May be called from any thread; the implementation hands the box to the UI thread and waits.
    virtual MessageAnswer Show(void* owner, const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                               MessageButtons buttons) = 0;
};

// The installed service. Without one installed, boxes are written to stderr and answered with the first button.
MessageBoxService& MessageBoxes();
// Installs `service` (nullptr: back to stderr) and returns the one installed before.
MessageBoxService* InstallMessageBoxService(MessageBoxService* service);

// Shorthand used throughout: MessageBox(owner, text, caption, icon, buttons).
inline MessageAnswer MessageBox(void* owner, const std::wstring& text, const std::wstring& caption,
                                MessageIcon icon = MessageIcon::None, MessageButtons buttons = MessageButtons::Ok) {
    return MessageBoxes().Show(owner, text, caption, icon, buttons);
}
