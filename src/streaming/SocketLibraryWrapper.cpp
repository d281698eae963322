/*
 * Implements the request channel. Requests go out through the data handler after its response slot
 * is emptied. ReceiveResponse waits on that slot and records in failure_ why no answer came; that
 * breaks the channel, so every later SendthePacket throws instead of sending. The handler is
 * created with the channel and, once its receive thread runs, is destroyed by that thread rather
 * than here.
 */
#include "streaming/SocketLibraryWrapper.h"

#include "logging/LoggingFacade.h"
#include "streaming/SessionMessages.h"
#include "streaming/SocketDataHandler.h"
#include "streaming/StreamWaitLimit.h"

SocketLibraryWrapper::SocketLibraryWrapper() : handler_(nullptr) {
    resurgo::logging::BindThreadLogger();
    LOG_SCOPE("SocketLibraryWrapper::SocketLibraryWrapper");
    handler_ = new SocketDataHandler();
    // POSIX sockets need no library start-up.
    LogInfo("Socket Initialized");
}

SocketLibraryWrapper::~SocketLibraryWrapper() {
    StopDataHandler();
}

void SocketLibraryWrapper::StopDataHandler() {
    if (handler_ == nullptr) {
        return;
    }
    SocketDataHandler* handler = handler_;
    // Cleared before stopping, so a second call (such as the destructor's after an explicit stop)
    // does nothing; after RequestStop the handler must not be touched.
    handler_ = nullptr;
    if (handler->ReceiveThreadStarted()) {
        handler->RequestStop();
    } else {
        delete handler;
    }
}

bool SocketLibraryWrapper::ConnectServer(const std::string& host, const std::string& port) {
    LOG_SCOPE("SocketLibraryWrapper::ConnectServer");
    try {
        handler_->Initialize(host, "", port);
    } catch (const std::string& error) {
        LogError("Error while connecting to Server", error);
        return false;
    } catch (const SocketDataHandler::ThreadNotStarted&) {
        handler_ = nullptr;  // destroyed by the thread base
        LogError("Error while connecting to Server", "the receive thread could not be started");
        return false;
    }
    LogInfo("Connect Success ");
    return true;
}

void SocketLibraryWrapper::SendthePacket(const std::string& code, const std::string& message) {
    LOG_SCOPE("SocketLibraryWrapper::SendthePacket");
    if (IsBroken()) {
        LogError("Not sending ", code, " on a broken channel: ", failure_);
        throw failure_;
    }
    LogInfo("Sending Packet:", code, ":Message :", RedactSecretAttributes(message));
    handler_->ClearResponse();
    handler_->SendCodedMessage(code, message);
}

bool SocketLibraryWrapper::ReceiveResponse(std::string& text, std::string& code, const std::atomic<bool>* stop) {
    LOG_SCOPE("SocketLibraryWrapper::ReceiveResponse");
    LogInfo("Going to wait for Response");
    text.clear();
    code.clear();
    if (!handler_->WaitForResponse(StreamWaitLimit(), stop)) {
        const std::string protocolError = handler_->ProtocolError();
        // A protocol error outranks a stop request, which outranks a plain timeout, so the text
        // names the most specific cause.
        failure_ = !protocolError.empty()            ? protocolError
                   : stop != nullptr && stop->load() ? "The request was stopped before the backup server answered."
                                                     : kServerDidNotAnswerText;
        LogError("No response from the server: ", failure_);
        handler_->ClearResponse();
        return false;
    }
    handler_->TakeResponse(text, code);
    LogInfo("Buffer Recvd :", RedactSecretAttributes(text), ":Protocol :", code);
    return true;
}
