// The recovery context's direct-streaming session, made when the console starts so that every page finds one.
#pragma once

// Gives the recovery context a new session and releases the calling thread's logger binding that making it left
// behind (the session's disk writer binds the thread that makes it, before the restore log exists), so that the
// first Connect binds this thread to the restore log.
void CreateDirectStreamingSession();
