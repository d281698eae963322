// Scripted message boxes that also count the boxes asked for off the UI thread (a worker must never show one).
// Installed over the fixture's boxes, they record every box until they go away.
#pragma once

#include <atomic>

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
