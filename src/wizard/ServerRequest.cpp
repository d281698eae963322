#include "wizard/ServerRequest.h"

#include <QObject>
#include <mutex>

#include "logging/LoggingFacade.h"

struct ServerRequest::Link {
    std::mutex Mutex;
    QObject* Receiver = nullptr;
};

ServerRequest::ServerRequest(QObject* receiver) : link_(std::make_shared<Link>()) {
    link_->Receiver = receiver;
}

ServerRequest::~ServerRequest() {
    {
        std::lock_guard lock(link_->Mutex);
        link_->Receiver = nullptr;
    }
    if (worker_.joinable()) {
        worker_.detach();
    }
}

void ServerRequest::Start(std::function<void()> work, std::function<void()> done) {
    worker_ = std::thread([this, link = link_, work = std::move(work), done = std::move(done)]() mutable {
        resurgo::logging::BindThreadLogger();
        work();
        // A thread id the system hands out again must not inherit this binding.
        resurgo::logging::UnbindThreadLogger();
        std::lock_guard lock(link->Mutex);
        if (link->Receiver == nullptr) {
            return;  // the owner has gone; `this` with it
        }
        // Posted while the owner cannot go: a receiver destroyed later drops the call with its pending events.
        QMetaObject::invokeMethod(
            link->Receiver,
            [this, done = std::move(done)] {
                worker_.join();
                done();
            },
            Qt::QueuedConnection);
    });
}
