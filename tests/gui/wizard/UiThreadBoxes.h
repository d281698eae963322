// Scripted message boxes that also record whether each box was shown on the UI thread: worker threads hand their
// messages to the UI thread, never show a box themselves.
#pragma once

#include <atomic>
#include <string>

#include "platform/ScriptedMessageBoxes.h"
#include "platform/ui/UiThread.h"

class UiThreadBoxes : public ScopedMessageBoxes {
public:
    MessageAnswer Show(void* owner, const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                       MessageButtons buttons) override {
        if (!OnUiThread()) {
            ++offUiThread_;
        }
        return ScopedMessageBoxes::Show(owner, text, caption, icon, buttons);
    }
    int OffUiThread() const { return offUiThread_; }

private:
    std::atomic<int> offUiThread_{0};
};
