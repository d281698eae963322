// The hand-off from worker threads to the UI thread, and the Qt message boxes shown from a worker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <thread>

#include "../common/OffscreenApp.h"
#include "platform/ui/QtMessageBoxService.h"
#include "platform/ui/UiThread.h"

namespace {

// The worker blocks in SendToUiThread until the lambda has run on the UI thread, and receives its
// return value, 42.
TEST(UiThread, WorkFromAWorkerRunsOnTheUiThreadAndTheWorkerWaitsForIt) {
    QApplication& app = OffscreenApp();
    std::atomic<bool> finished{false};
    QThread* ranOn = nullptr;
    int answer = 0;
    std::thread worker([&] {
        answer = SendToUiThread([&] {
            ranOn = QThread::currentThread();
            return 42;
        });
        finished = true;
    });
    // The lambda can run only while the UI thread serves events, so the events are served until
    // the worker reports that it is done, and only then is it joined.
    ServeEventsUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(ranOn, app.thread());
    EXPECT_EQ(answer, 42);

    // On the UI thread itself the work runs at once (no event loop involved).
    bool ranDirectly = false;
    SendToUiThread([&] { ranDirectly = true; });
    EXPECT_TRUE(ranDirectly);
}

// Show is called on a worker with Yes and No buttons. The UI loop looks for the active modal
// QMessageBox, records its text and title, and clicks No, which must become the worker's answer.
TEST(QtMessageBoxService, ABoxAskedForOnAWorkerIsShownOnTheUiThreadAndAnswered) {
    OffscreenApp();
    QtMessageBoxService service;
    std::atomic<bool> finished{false};
    // Starts as Ok, so only an answer returned from Show can make it No.
    MessageAnswer answer = MessageAnswer::Ok;
    std::thread worker([&] {
        answer = service.Show(nullptr, L"Do you want to cancel and restart this machine?",
                              L"TolvikQuarn Bare Metal Recovery", MessageIcon::Question, MessageButtons::YesNo);
        finished = true;
    });
    QString seenText;
    QString seenCaption;
    ServeEventsUntil([&] {
        // activeModalWidget is null until the box is up; the predicate checks again on each pass.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seenText = box->text();
            seenCaption = box->windowTitle();
            box->button(QMessageBox::No)->click();
        }
        return finished.load();
    });
    worker.join();
    EXPECT_EQ(seenText, "Do you want to cancel and restart this machine?");
    EXPECT_EQ(seenCaption, "TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(answer, MessageAnswer::No);
}

}  // namespace
