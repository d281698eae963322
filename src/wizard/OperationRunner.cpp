#include "wizard/OperationRunner.h"

#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <utility>

OperationRunner::~OperationRunner() {
    StopAndWait();
}

bool OperationRunner::Start(QObject* receiver, Work work, Ended ended) {
    if (IsActive()) {
        return false;
    }
    cancelRequested_ = false;
    const unsigned run = ++run_;
    worker_ = std::thread([this, run, receiver, work = std::move(work), ended = std::move(ended)] {
        const OperationOutcome outcome = work(cancelRequested_);
        if (cancelRequested_) {
            // The program ends next and the machine restarts: what the operation wrote must be on the disks.
            ::sync();
        }
        QMetaObject::invokeMethod(
            receiver,
            [this, run, ended, outcome] {
                // A stopped run was joined by StopAndWait, whose caller wound it up.
                if (run != run_) {
                    return;
                }
                worker_.join();
                ended(outcome);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void OperationRunner::StopAndWait() {
    if (!worker_.joinable()) {
        return;
    }
    cancelRequested_ = true;
    worker_.join();
    ++run_;
}
