// Writes blocks to a file on a thread of its own while the caller produces the next ones, so that reading the
// image and writing the output overlap. Buffers go round: the caller fills one, hands it over, takes the next.
// Into a file that starts empty (`skipZeros`), 4 KiB pieces of zeros are left out: they stay holes, which read
// as zeros, and writing them would cost as much as writing data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class WriteBehind {
public:
    WriteBehind(int fd, std::size_t bufferSize, bool skipZeros, std::size_t bufferCount = 4);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // A free buffer to fill (waits while every buffer is queued).
    std::uint8_t* Take();
    // Queues the buffer from Take for writing `length` bytes at `offset`.
    void Submit(std::uint8_t* buffer, std::size_t length, std::uint64_t offset);
    // Waits until everything queued is written; the errno of the first failed write, or 0.
    int Finish();

private:
    struct Pending {
        std::uint8_t* Buffer;
        std::size_t Length;
        std::uint64_t Offset;
    };
    void Run();
    bool Write(const Pending& pending) const;

    int fd_;
    bool skipZeros_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<std::uint8_t*> free_;
    std::deque<Pending> queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closing_ = false;
    int error_ = 0;
    std::thread thread_;
};
