// Driving modal dialogs in offscreen tests: exec() blocks the test, so the test arms a driver first, which runs
// from the dialog's own event loop once the dialog is the active modal widget.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs `drive` with the next modal widget that becomes active (any other than the one active now), from the UI
// thread's event loop. Arm it before the call that shows the dialog.
inline void WhenModalShown(std::function<void(QWidget*)> drive) {
    const QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, before, drive = std::move(drive)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == before.data()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        drive(modal);
    });
    poll->start(5);
}
