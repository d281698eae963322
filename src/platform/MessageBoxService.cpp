/*
 * Keeps the process-wide service pointer in an atomic, so installation and lookup may run on
 * different threads without a lock. While the pointer is null, a printer to stderr answers every
 * box with its first button.
 */
#include "platform/MessageBoxService.h"

#include <atomic>
#include <cstdio>

namespace {

// Used before the application installs its own service (and by command-line tools): prints the box.
class StderrMessageBoxes : public MessageBoxService {
public:
    MessageAnswer Show(void*, const std::wstring& text, const std::wstring& caption, MessageIcon,
                       MessageButtons buttons) override {
        std::fprintf(stderr, "%ls: %ls\n", caption.c_str(), text.c_str());
        // The first button is Ok for Ok and OkCancel, and Yes for YesNo and YesNoCancel.
        return buttons == MessageButtons::Ok || buttons == MessageButtons::OkCancel ? MessageAnswer::Ok
                                                                                    : MessageAnswer::Yes;
    }
};

StderrMessageBoxes fallbackService;
std::atomic<MessageBoxService*> installedService{nullptr};

}  // namespace

MessageBoxService& MessageBoxes() {
    MessageBoxService* service = installedService.load();
    return service ? *service : fallbackService;
}

MessageBoxService* InstallMessageBoxService(MessageBoxService* service) {
    // The swap and the read of the previous pointer are one atomic step, so the caller gets back
    // exactly what it replaced and can restore it, as ScopedMessageBoxes does.
    return installedService.exchange(service);
}
