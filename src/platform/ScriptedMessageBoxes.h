// A message-box service for tests: records every box shown and answers from a queue of scripted answers.
// When the queue is empty it answers Ok for OK/OK-Cancel boxes and Yes for Yes/No boxes. Install it for the
// lifetime of a test with ScopedMessageBoxes.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"

struct ShownMessageBox {
    void* Owner = nullptr;
    std::wstring Text;
    std::wstring Caption;
    MessageIcon Icon = MessageIcon::None;
    MessageButtons Buttons = MessageButtons::Ok;
};

class ScriptedMessageBoxes : public MessageBoxService {
public:
    MessageAnswer Show(void* owner, const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                       MessageButtons buttons) override;

    // Queues the answer to the next box shown.
    void Answer(MessageAnswer answer);
    // Every box shown so far, oldest first.
    std::vector<ShownMessageBox> Shown() const;
    // The texts of the boxes shown so far.
    std::vector<std::wstring> Texts() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::deque<MessageAnswer> answers_;
    std::vector<ShownMessageBox> shown_;
};

// Installs a ScriptedMessageBoxes while it lives; puts back the service installed before.
class ScopedMessageBoxes : public ScriptedMessageBoxes {
public:
    ScopedMessageBoxes();
    ~ScopedMessageBoxes() override;
    ScopedMessageBoxes(const ScopedMessageBoxes&) = delete;
    ScopedMessageBoxes& operator=(const ScopedMessageBoxes&) = delete;

private:
    MessageBoxService* previous_;
};
