// Reads a device or file back as the storage holds it, not as the page cache remembers it: with direct I/O where
// the target takes it, otherwise (a regular file on tmpfs, for one) through the cache after the file's pages
// were flushed and dropped. Used to check what a restore wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class UncachedReader {
public:
    // Opens `path` read-only; raises std::runtime_error naming the path and the system's reason.
    explicit UncachedReader(const std::string& path);
    ~UncachedReader();
    UncachedReader(const UncachedReader&) = delete;
    UncachedReader& operator=(const UncachedReader&) = delete;

    std::uint64_t Size() const { return size_; }
    // `length` bytes (at most kMaxRead) from `offset`, valid until the next call; fewer only at the end of the
    // target. Raises std::runtime_error when the read fails.
    const std::uint8_t* Read(std::uint64_t offset, std::size_t length, std::size_t& got);

    static constexpr std::size_t kMaxRead = std::size_t{1} << 20;

private:
    std::string path_;
    int fd_ = -1;
    bool direct_ = false;
    std::uint64_t size_ = 0;
    std::unique_ptr<std::uint8_t, void (*)(void*)> buffer_;
};
