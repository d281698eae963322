// One request to the backup server at a time, run on a worker thread so that the wizard keeps answering while
// the server takes its time (each request may wait up to the stream wait limit). The worker's records go to the
// restore log. When the work is done, one queued call hands over to the receiver on the UI thread.
//
// The receiver may go while a request runs (the wizard was closed): the worker is then let go, keeps what the
// work holds alive by itself, and its hand-over is dropped.
#pragma once

#include <functional>
#include <memory>
#include <thread>

class QObject;

class ServerRequest {
public:
    // `receiver` (a page) owns this object, so it outlives every hand-over that reaches it.
    explicit ServerRequest(QObject* receiver);
    // Lets a running worker go: it never reaches the receiver afterwards.
    ~ServerRequest();
    ServerRequest(const ServerRequest&) = delete;
    ServerRequest& operator=(const ServerRequest&) = delete;

    // Runs `work` on a new worker, then `done` on the UI thread. Only while none is running.
    void Start(std::function<void()> work, std::function<void()> done);
    // From Start until `done` has been called.
    bool Running() const { return worker_.joinable(); }

private:
    // What the worker and the owner share: the receiver, withdrawn under the mutex when the owner goes.
    struct Link;

    std::shared_ptr<Link> link_;
    std::thread worker_;
};
