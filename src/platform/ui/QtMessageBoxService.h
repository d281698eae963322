// The application's message boxes: a modal QMessageBox over the owner's window. Usable from any thread: the box
// is handed to the UI thread and the caller waits for the answer. `owner` is a QWidget* (or nullptr).
#pragma once

#include "platform/MessageBoxService.h"

class QtMessageBoxService : public MessageBoxService {
public:
    MessageAnswer Show(void* owner, const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                       MessageButtons buttons) override;
};
