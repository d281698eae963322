// Faults the reference server provokes on request, for the client's reliability tests.
#pragma once

#include <cstdint>
#include <string>

struct ServerFaults {
    std::int64_t ResetAfterBlocks = -1;  // reset the connection once, after this many data blocks of the session
    std::int64_t ResetEveryBlocks = -1;  // reset every connection after this many data blocks sent on it
    bool ResetMidBlock = false;          // the resets above come in the middle of the next block's frames
    std::int64_t StallAfterBlocks = -1;  // stop sending after this many blocks until "R32" or the end
    std::string RefuseCode;              // refuse every authorization with this error code
    bool NoRestorePoints = false;        // answer "R23" without any restore point
    std::int64_t CorruptBlock = -1;      // send the block with this index garbled, so that it cannot be decoded
    int ChunkSize = 0;                   // "106" chunks of this many bytes (0: SendDataChunks, 7,200)
    bool KeepAlives = false;             // a keep-alive frame between any two frames
    // Faults of the conversation, before any data block.
    bool Silent = false;          // read every request, answer none
    bool EndlessText = false;     // answer with "C86" and "106" frames that never end
    bool GarbledAnswers = false;  // every answer carries its code followed by text that is no XML
    std::string LateAnswerCode;   // answer this request only after LateAnswerSeconds
    int LateAnswerSeconds = 0;
    bool MalformedPassword = false;  // the disk answer's Password is its digit encoding cut short by two digits
    // Data blocks that do not carry what their header announces; each names the index of the block among those
    // sent (-1: none).
    std::int64_t ShortPayloadBlock = -1;  // the payload cut to half its length
    std::int64_t InflatingBlock = -1;     // a compressed block that inflates to 8 MiB
    std::int64_t EmptyBlock = -1;         // a plain block without any disk data
    std::int64_t RenumberedBlock = -1;    // carries the block number RenumberedBlockNumber
    std::int64_t RenumberedBlockNumber = 0;
    // Faults of resuming a session on a new connection ("69A", answered by "692").
    int RejectReconnects = 0;     // reset the connections of the first this many "69A" of a session
    bool NoReconnectAck = false;  // hear "69A", never answer it
    bool ResetAfterAck = false;   // reset the connection right after the session's first "692"
    // Resets that the test decides.
    std::string ResetOnRequest;  // reset the connection when this request arrives, instead of answering it
    bool ResetOnSignal = false;  // SIGUSR1 resets every connection
    // What the tests observe: every session identifier given out is appended to this file (0600), so that they
    // can show that the client never reveals it.
    std::string SessionIdFile;
};
