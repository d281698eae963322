/*
 * Replaces the context's session with a new RemoteDiskRecovery, then drops the thread logger
 * binding that making it left.
 */
#include "wizard/DirectStreamingSession.h"

#include <memory>

#include "app/RecoveryContext.h"
#include "logging/LoggingFacade.h"
#include "streaming/RemoteDiskRecovery.h"

void CreateDirectStreamingSession() {
    TheRecoveryContext().Session = std::make_shared<RemoteDiskRecovery>();
    resurgo::logging::UnbindThreadLogger();
}
