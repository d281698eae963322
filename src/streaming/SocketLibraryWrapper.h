// The client's request/response channel to the backup server: it owns the streaming data handler (which owns the
// socket and its receive thread), writes one frame per request and waits for the handler to hand over a complete
// textual response. One request at a time.
#pragma once

#include <atomic>
#include <string>

class SocketDataHandler;

class SocketLibraryWrapper {
public:
    SocketLibraryWrapper();
    // Stops the data handler when its receive thread runs (the thread then destroys it), else destroys it.
    ~SocketLibraryWrapper();
    SocketLibraryWrapper(const SocketLibraryWrapper&) = delete;
    SocketLibraryWrapper& operator=(const SocketLibraryWrapper&) = delete;

    // Connects to `host` (name or IPv4 address) on `port` (decimal text) and starts the receive thread.
    bool ConnectServer(const std::string& host, const std::string& port);

    // Sends one request frame, after emptying the response slot (nothing that arrived before a request is taken
    // as its answer). A text exception (std::string) of the socket layer passes through; a broken channel sends
    // nothing and throws its FailureText.
    void SendthePacket(const std::string& code, const std::string& message);

    // Waits for the response to the last request: at most the stream wait limit (300 s), and not at all once the
    // connection is down. True with its XML and code handed over and the slot cleared. False, with both empty,
    // when no complete response came: the channel is then broken for good, so that a late answer can never be
    // taken for the answer to a later request. Also false, the channel broken, soon after `stop` (when given)
    // becomes true.
    bool ReceiveResponse(std::string& text, std::string& code, const std::atomic<bool>* stop = nullptr);

    // Why the channel is broken, in the operator's words ("The backup server did not answer." or the protocol
    // error); empty while it works.
    const std::string& FailureText() const { return failure_; }
    bool IsBroken() const { return !failure_.empty(); }

    // The handler, until StopDataHandler; null afterwards.
    SocketDataHandler* DataHandler() const { return handler_; }

    // Asks the handler to stop. Its last use: the receive thread destroys it.
    void StopDataHandler();

private:
    SocketDataHandler* handler_;
    std::string failure_;
};
