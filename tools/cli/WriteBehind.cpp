/*
 * Moves filled buffers from the caller to one worker thread that writes them to a file descriptor
 * at their offsets. The constructor puts every buffer on the free list and starts Run. Take pops a
 * free buffer, Submit queues it, and Run writes it and returns it to the free list. All of this
 * runs under one mutex, with one condition variable that wakes both sides. Finish, also called by
 * the destructor, lets Run drain the queue and then returns the first errno recorded.
 */
#include "cli/WriteBehind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vhdlib/FileIo.h"

namespace {

constexpr std::size_t kZeroPiece = 4096;

// Compares only the first `length` bytes, so a final piece shorter than kZeroPiece is checked
// against that many zeros.
bool IsZeroPiece(const std::uint8_t* piece, std::size_t length) {
    static constexpr std::uint8_t kZeros[kZeroPiece] = {};
    return std::memcmp(piece, kZeros, length) == 0;
}

}  // namespace

WriteBehind::WriteBehind(int fd, std::size_t bufferSize, bool skipZeros, std::size_t bufferCount)
    : fd_(fd), skipZeros_(skipZeros), buffers_(bufferCount, std::vector<std::uint8_t>(bufferSize)) {
    for (auto& buffer : buffers_) {
        free_.push_back(buffer.data());
    }
    thread_ = std::thread(&WriteBehind::Run, this);
}

WriteBehind::~WriteBehind() {
    Finish();
}

std::uint8_t* WriteBehind::Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    std::uint8_t* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void WriteBehind::Submit(std::uint8_t* buffer, std::size_t length, std::uint64_t offset) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({buffer, length, offset});
    }
    changed_.notify_all();
}

int WriteBehind::Finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    return error_;
}

void WriteBehind::Run() {
    for (;;) {
        Pending next{};
        {
            std::unique_lock lock(mutex_);
            // Returns only once closing is set and nothing is queued, so every buffer submitted
            // before Finish is still written.
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty()) {
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        // After a failure the rest is not written; the first error is what the caller reports.
        const bool written = error_ != 0 || Write(next);
        {
            std::lock_guard lock(mutex_);
            if (!written) {
                // errno is read right after the failed WriteAt on this same thread; once error_ is
                // set, later items skip Write, so it keeps the first failure.
                error_ = errno;
            }
            // The buffer goes back to free_ even after a failure, so a caller blocked in Take is
            // not left waiting.
            free_.push_back(next.Buffer);
        }
        changed_.notify_all();
    }
}

bool WriteBehind::Write(const Pending& pending) const {
    if (!skipZeros_) {
        return WriteAt(fd_, pending.Buffer, pending.Length, pending.Offset);
    }
    const auto isZero = [&pending](std::size_t at) {
        return IsZeroPiece(pending.Buffer + at, std::min(kZeroPiece, pending.Length - at));
    };
    // Each run of pieces that hold data is written with one call.
    for (std::size_t at = 0; at < pending.Length;) {
        // Example: with Length 12288 and pieces holding data, zeros, data, this writes [0, 4096)
        // and [8192, 12288) in two calls, and the middle piece is not written at all.
        while (at < pending.Length && isZero(at)) {
            at += kZeroPiece;
        }
        std::size_t end = at;
        while (end < pending.Length && !isZero(end)) {
            end += kZeroPiece;
        }
        // A data run can step past a short last piece, so end is clipped to Length; at can also
        // pass Length after zero pieces, and then end > at fails and the loop ends.
        end = std::min(end, pending.Length);
        if (end > at && !WriteAt(fd_, pending.Buffer + at, end - at, pending.Offset + at)) {
            return false;
        }
        at = end;
    }
    return true;
}
