#include "cli/WriteBehind.h"

#include <cerrno>

#include "vhdlib/FileIo.h"

WriteBehind::WriteBehind(int fd, std::size_t bufferSize, std::size_t bufferCount)
    : fd_(fd), buffers_(bufferCount, std::vector<std::uint8_t>(bufferSize)) {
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
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty()) {
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        // After a failure the rest is not written; the first error is what the caller reports.
        const bool written = error_ != 0 || WriteAt(fd_, next.Buffer, next.Length, next.Offset);
        {
            std::lock_guard lock(mutex_);
            if (!written) {
                error_ = errno;
            }
            free_.push_back(next.Buffer);
        }
        changed_.notify_all();
    }
}
