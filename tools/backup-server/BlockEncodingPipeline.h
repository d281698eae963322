// Reads and encodes the data blocks of one stream ahead of the sender, on worker threads: the disk image is read
// by one worker at a time, the blocks are compressed and encrypted in parallel, and the sender takes them in
// their order. At most a few blocks wait encoded, so a slow client holds the workers back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "DiskImageSource.h"
#include "ServerConfig.h"

class BlockEncodingPipeline {
public:
    // Starts `workers` threads on `blocks` of `disk`, encoded as `config` says.
    BlockEncodingPipeline(DiskImageSource& disk, std::vector<std::int64_t> blocks, const ServerConfig& config,
                          int workers);
    // Stops the workers; blocks not taken are dropped.
    ~BlockEncodingPipeline();
    BlockEncodingPipeline(const BlockEncodingPipeline&) = delete;
    BlockEncodingPipeline& operator=(const BlockEncodingPipeline&) = delete;

    // The next block, encoded, swapped into `encoded`; false after the last one. Throws what reading or encoding
    // the block threw.
    bool Next(std::vector<std::uint8_t>& encoded);

    // Workers for this machine: one per processor, at least one and at most four.
    static int DefaultWorkers();

private:
    struct Slot {
        std::vector<std::uint8_t> encoded;
        std::exception_ptr error;
        bool ready = false;
    };

    void Work(const ServerConfig& config);

    DiskImageSource& disk_;
    const std::vector<std::int64_t> blocks_;
    std::mutex readMutex_;  // the image is read by one worker at a time

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;  // block i waits in slot i % size
    std::size_t next_ = 0;     // the next block a worker takes
    std::size_t taken_ = 0;    // the next block the sender takes
    bool stop_ = false;
    std::vector<std::thread> workers_;
};
