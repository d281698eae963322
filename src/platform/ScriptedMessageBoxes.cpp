/*
 * Records every box shown and answers from a queue the test fills in advance, falling back to the
 * first button when the queue is empty. One mutex guards both lists, so boxes shown from several
 * threads are recorded in the order they took the lock. ScopedMessageBoxes installs itself for its
 * lifetime and restores the service it replaced.
 */
#include "platform/ScriptedMessageBoxes.h"

MessageAnswer ScriptedMessageBoxes::Show(void* owner, const std::wstring& text, const std::wstring& caption,
                                         MessageIcon icon, MessageButtons buttons) {
    std::lock_guard lock(mutex_);
    // Each box is recorded before it is answered, so Shown() also lists boxes answered by the
    // fallback.
    shown_.push_back({owner, text, caption, icon, buttons});
    // Each box takes the next queued answer in the order Answer() added them, whichever buttons it
    // offers.
    if (!answers_.empty()) {
        const MessageAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    return buttons == MessageButtons::Ok || buttons == MessageButtons::OkCancel ? MessageAnswer::Ok
                                                                                : MessageAnswer::Yes;
}

void ScriptedMessageBoxes::Answer(MessageAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<ShownMessageBox> ScriptedMessageBoxes::Shown() const {
    std::lock_guard lock(mutex_);
    // The copy is taken under the lock, so boxes shown later do not change it.
    return shown_;
}

std::vector<std::wstring> ScriptedMessageBoxes::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::wstring> texts;
    for (const ShownMessageBox& box : shown_) {
        texts.push_back(box.Text);
    }
    return texts;
}

// Clearing both lists lets one test start over without the earlier answers or records.
void ScriptedMessageBoxes::Clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    shown_.clear();
}

// previous_ is whatever was installed before, possibly nullptr, and the destructor puts it back.
ScopedMessageBoxes::ScopedMessageBoxes() : previous_(InstallMessageBoxService(this)) {}

ScopedMessageBoxes::~ScopedMessageBoxes() {
    InstallMessageBoxService(previous_);
}
