// Runs the progress page's operation on a thread of its own, one operation at a time. The operation reports its
// progress through atomics the page polls; when it returns, the runner hands its outcome to the UI thread with
// exactly one queued call, and that call joins the thread. Asked to stop (the wizard is closing), the operation
// ends at its next block, what it wrote is flushed to the disks, and the thread is joined before the runner goes:
// no joinable thread is ever left behind.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/MessageBoxService.h"

class QObject;

// How an operation ended, as the operator is told.
struct OperationOutcome {
    bool Succeeded = false;
    std::wstring Message;  // shown before the finish page; empty: none
    MessageIcon Icon = MessageIcon::None;
};

class OperationRunner {
public:
    // The operation: runs on the runner's thread and returns soon after `cancelRequested` becomes true.
    using Work = std::function<OperationOutcome(const std::atomic<bool>& cancelRequested)>;
    // Runs on the UI thread once the operation has returned and its thread is joined.
    using Ended = std::function<void(const OperationOutcome&)>;

    OperationRunner() = default;
    // Stops a running operation and waits for it.
    ~OperationRunner();
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    // Starts `work`; `ended` is queued to `receiver`'s thread (the UI thread) when it returns. Does nothing and
    // answers false while an operation is active.
    bool Start(QObject* receiver, Work work, Ended ended);
    // An operation was started and has not been wound up yet (its thread is not joined).
    bool IsActive() const { return worker_.joinable(); }
    // Asks the running operation to stop and waits until it has, its data flushed. Its `ended` call is then not
    // made: the caller winds up. On the UI thread only.
    void StopAndWait();

private:
    std::thread worker_;
    std::atomic<bool> cancelRequested_{false};
    unsigned run_ = 0;  // numbers the runs on the UI thread, so that the ended call of a stopped run is dropped
};
