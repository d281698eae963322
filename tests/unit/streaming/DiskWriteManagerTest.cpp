/*
 * Checks DiskWriteManager against a temporary file that OneDiskStorage presents as the machine's
 * only disk, so each write can be read back from the file. Each test calls SetDevicePath, then
 * InitDiskForRestore, then WriteData for each block, then CloseDisk, and only then reads the file.
 * WriteData places block n at byte offset n << 19, and a refused or failed write leaves
 * LastBlockNumber where it was. Subclasses override the WriteOnce, PauseBeforeRetry, FlushWritten
 * and ZeroRange hooks to inject failures and record calls, and DiskWriteThread is driven over a
 * RecordingWriter to check the order of writes and flushes.
 */
#include "streaming/DiskWriteManager.h"

#include "streaming/DiskWriteThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A temporary target of a fixed size that reads back as zeros wherever nothing was written,
// because ftruncate extends the empty file with zero bytes; it is deleted when the object goes out
// of scope.
class TargetFile {
public:
    explicit TargetFile(std::size_t size) {
        char name[] = "/tmp/resurgo-writer-XXXXXX";
        // mkstemp replaces the XXXXXX in name in place, so name holds the created file's path
        // afterwards; a failed creation or resize is only reported through EXPECT and does not
        // stop the constructor.
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        path_ = name;
    }
    ~TargetFile() { std::filesystem::remove(path_); }
    const std::string& Path() const { return path_; }
    std::vector<char> Read() const {
        std::ifstream in(path_, std::ios::binary);
        // The braced {} is the default-constructed end iterator, so the whole file is copied byte
        // for byte.
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// A machine whose only disk is the target file.
class OneDiskStorage : public StorageSystem {
public:
    explicit OneDiskStorage(const TargetFile& file) : path_(file.Path()) {}
    // The reported size follows the file, so a TargetFile(4 << 19) appears as a disk of 2097152
    // bytes, which is four blocks of 524288 bytes.
    std::vector<StorageDisk> ReadDisks() override {
        StorageDisk disk;
        disk.Node = path_;
        disk.Size = std::filesystem::file_size(path_);
        return {disk};
    }
    std::optional<StorageDisk> ReadDiskLayout(int) override { return std::nullopt; }
    std::string DriveRootOf(const std::string&) override { return "/"; }
    // Opens the node itself with the access asked for, so the writer's I/O goes straight to the
    // temporary file; the other overrides report no layout, no mapping and no unmount.
    BlockDevice OpenDevice(const std::string& node, BlockDevice::Access access) override {
        return BlockDevice(node, access);
    }
    std::optional<LoopMapping> MapRange(const std::string&, std::uint64_t, std::uint64_t, int&) override {
        return std::nullopt;
    }
    bool Unmount(const std::string&, int&) override { return false; }

private:
    std::string path_;
};

// Fails its first `failures` write attempts; records every attempt ('W') and every pause before a retry ('P').
class FlakyWriter : public DiskWriteManager {
public:
    FlakyWriter(StorageSystem& storage, int failures) : DiskWriteManager(storage), failures_(failures) {}
    std::string trace;

protected:
    long long WriteOnce(const std::uint8_t* data, std::size_t length, long long offset) override {
        trace += 'W';
        // Post-decrement: with failures 2, the first two attempts see 2 and 1 and fail, and the
        // third sees 0 and goes to the real write. errno is set to EIO, as a real failed write
        // would leave it.
        if (failures_-- > 0) {
            errno = EIO;
            return -1;
        }
        return DiskWriteManager::WriteOnce(data, length, offset);
    }
    void PauseBeforeRetry() override { trace += 'P'; }

private:
    int failures_;
};

TEST(DiskWriteManagerTest, BlocksLandAtTheirNumberTimesHalfAMebibyte) {
    // 4 << 19 is four blocks; block 3 starts at 3 << 19 = 1572864, the offset checked below.
    TargetFile target(4 << 19);
    OneDiskStorage storage(target);
    DiskWriteManager writer(storage);
    writer.SetDevicePath(target.Path());
    ASSERT_TRUE(writer.InitDiskForRestore());
    // -1 means no block has been written yet.
    EXPECT_EQ(writer.LastBlockNumber(), -1);

    const std::vector<std::uint8_t> first(1000, 0xA1), fourth(4096, 0xB2);
    std::int32_t length = 1000;
    std::int64_t block = 0;
    ASSERT_TRUE(writer.WriteData(first.data(), length, block));
    length = 4096;
    block = 3;
    ASSERT_TRUE(writer.WriteData(fourth.data(), length, block));
    EXPECT_EQ(writer.LastBlockNumber(), 3);
    // Counts the bytes handed over, 1000 + 4096 = 5096, not the spacing between blocks.
    EXPECT_DOUBLE_EQ(writer.BytesWritten(), 5096.0);
    ASSERT_TRUE(writer.CloseDisk());

    const std::vector<char> bytes = target.Read();
    ASSERT_EQ(bytes.size(), 4u << 19);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[999]), 0xA1);
    // The 1000-byte block is not padded: byte 1000 still holds the file's zero.
    EXPECT_EQ(bytes[1000], 0);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1572864]), 0xB2);
    // The last byte of block 2 is untouched, so block 3's data starts exactly at its boundary.
    EXPECT_EQ(bytes[1572863], 0);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1572864 + 4095]), 0xB2);
}

TEST(DiskWriteManagerTest, FailuresLeaveTheLastBlockNumberAlone) {
    // Sixteen blocks, so the valid block numbers run from 0 to 15.
    TargetFile target(16 << 19);
    const std::vector<std::uint8_t> data(512, 1);

    OneDiskStorage storage(target);
    // Absent data (a block that did not decode) fails without writing.
    DiskWriteManager writer(storage);
    writer.SetDevicePath(target.Path());
    ASSERT_TRUE(writer.InitDiskForRestore());
    std::int32_t length = 512;
    std::int64_t block = 7;
    ASSERT_TRUE(writer.WriteData(data.data(), length, block));
    block = 8;
    // Null data is refused even for a block inside the target.
    EXPECT_FALSE(writer.WriteData(nullptr, length, block));
    // -1 and 16 sit just outside 0..15.
    for (const std::int64_t outside : {-1, 16}) {
        block = outside;
        EXPECT_FALSE(writer.WriteData(data.data(), length, block));
    }
    EXPECT_EQ(writer.LastBlockNumber(), 7);
    EXPECT_TRUE(writer.CloseDisk());

    // A target that is not a disk of the machine is not opened; the first write fails.
    DiskWriteManager missing(storage);
    missing.SetDevicePath(target.Path() + ".absent");
    // The path differs from the only node that ReadDisks reports, so opening is refused.
    EXPECT_FALSE(missing.InitDiskForRestore());
    block = 0;
    EXPECT_FALSE(missing.WriteData(data.data(), length, block));
    EXPECT_EQ(missing.LastBlockNumber(), -1);
}

TEST(DiskWriteManagerTest, AWriteIsTriedFiveTimesWithAPauseBetweenAttempts) {
    TargetFile target(1 << 19);
    OneDiskStorage storage(target);
    const std::vector<std::uint8_t> data(512, 1);
    struct Case {
        int failures;
        bool written;
        std::string trace;
    };
    // Failures 0, 2 and 4 succeed on attempt 1, 3 and 5; failures 5 uses up all five attempts. A
    // pause comes only between attempts, so five attempts leave four P's and no pause follows the
    // last one.
    for (const Case& c :
         {Case{0, true, "W"}, Case{2, true, "WPWPW"}, Case{4, true, "WPWPWPWPW"}, Case{5, false, "WPWPWPWPW"}}) {
        FlakyWriter writer(storage, c.failures);
        writer.SetDevicePath(target.Path());
        ASSERT_TRUE(writer.InitDiskForRestore());
        std::int32_t length = 512;
        std::int64_t block = 0;
        EXPECT_EQ(writer.WriteData(data.data(), length, block), c.written);
        EXPECT_EQ(writer.trace, c.trace);
        // The block counts as written only when an attempt succeeded.
        EXPECT_EQ(writer.LastBlockNumber(), c.written ? 0 : -1);
        writer.CloseDisk();
    }
}

TEST(DiskWriteManagerTest, ABlockOutsideTheTargetIsRefusedBeforeAnyWrite) {
    TargetFile target(8 << 19);
    OneDiskStorage storage(target);
    const std::vector<std::uint8_t> data(4096, 0xC7);
    struct Case {
        std::int64_t block;
        std::int32_t length;
    };
    // 8 << 19 gives blocks 0 to 7. The cases are: a negative number, one far past the end, numbers
    // whose shift by 19 wraps round to a small offset (2^45 + 3) or into the sign bit (2^44 + 3),
    // one past the end, and block 7 with a length one byte longer than a block.
    const Case cases[] = {
        {-1, 4096},
        {std::int64_t{1} << 31, 4096},
        {(std::int64_t{1} << 45) + 3, 4096},  // shifted first, this number lands on block 3
        {(std::int64_t{1} << 44) + 3, 4096},
        {8, 4096},
        {7, (1 << 19) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " length " << c.length);
        FlakyWriter writer(storage, 0);
        writer.SetDevicePath(target.Path());
        ASSERT_TRUE(writer.InitDiskForRestore());
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.length), 0xC7);
        std::int32_t length = c.length;
        std::int64_t block = c.block;
        EXPECT_FALSE(writer.WriteData(buffer.data(), length, block));
        // An empty trace shows the refusal came before WriteOnce, not from a failed attempt.
        EXPECT_EQ(writer.trace, "");
        EXPECT_EQ(writer.LastBlockNumber(), -1);
        ASSERT_TRUE(writer.CloseDisk());
        const std::vector<char> bytes = target.Read();
        // The target is still all zeros, so not even part of an overlong block was written.
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; }));
    }
}

TEST(DiskWriteManagerTest, AlignedAndOtherBlocksLandAlike) {
    TargetFile target(4 << 19);
    OneDiskStorage storage(target);
    DiskWriteManager writer(storage);
    writer.SetDevicePath(target.Path());
    ASSERT_TRUE(writer.InitDiskForRestore());
    // Aligned data goes to the disk directly where the target allows it; an odd length goes through the cache,
    // and so does everything after it.
    const std::size_t size = std::size_t{1} << 19;
    // Memory from aligned_alloc is released with free, hence the deleter; the alignment is the one
    // the writer asks of direct writes.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> aligned(
        static_cast<std::uint8_t*>(std::aligned_alloc(DiskWriteManager::kDirectWriteAlignment, size)), &std::free);
    const std::vector<std::uint8_t> odd(1000, 0xD4);
    struct Write {
        const std::uint8_t* data;
        std::int32_t length;
        std::int64_t block;
        std::uint8_t fill;
    };
    // The same aligned buffer is written to blocks 1 and 3 with different fills, so block 1 still
    // reading 0xC3 afterwards shows its bytes reached the target before the buffer was refilled
    // for block 3.
    for (const Write w : {Write{aligned.get(), 1 << 19, 1, 0xC3}, Write{odd.data(), 1000, 2, 0xD4},
                          Write{aligned.get(), 1 << 19, 3, 0xE5}}) {
        std::fill(aligned.get(), aligned.get() + size, w.fill);
        std::int32_t length = w.length;
        std::int64_t block = w.block;
        ASSERT_TRUE(writer.WriteData(w.data, length, block));
    }
    ASSERT_TRUE(writer.CloseDisk());

    const std::vector<char> bytes = target.Read();
    const auto at = [&](std::size_t offset) { return static_cast<std::uint8_t>(bytes[offset]); };
    // Block 0 was never written and stays zero.
    EXPECT_EQ(at(size - 1), 0);
    EXPECT_EQ(at(size), 0xC3);
    EXPECT_EQ(at(2 * size - 1), 0xC3);
    EXPECT_EQ(at(2 * size + 999), 0xD4);
    // The 1000-byte odd block ends at 2 * size + 999, with no padding after it.
    EXPECT_EQ(at(2 * size + 1000), 0);
    EXPECT_EQ(at(3 * size), 0xE5);
    EXPECT_EQ(at(4 * size - 1), 0xE5);
}

// Records the block of every write attempt (and -1 for every flush); fails every attempt at `failingBlock` and
// the flush after it when `failingFlush`.
class RecordingWriter : public DiskWriteManager {
public:
    RecordingWriter(StorageSystem& storage, std::int64_t failingBlock, bool failingFlush = false)
        : DiskWriteManager(storage, std::chrono::milliseconds(0)),
          failingBlock_(failingBlock),
          failingFlush_(failingFlush) {}
    std::vector<std::int64_t> attempts;

    bool FlushWritten() override {
        // Decided before the push, since afterwards attempts.back() would be this flush's -1. The
        // flush fails only right after a recorded attempt at failingBlock, and in that case the
        // base flush is not called.
        const bool fails = failingFlush_ && !attempts.empty() && attempts.back() == failingBlock_;
        attempts.push_back(-1);
        return !fails && DiskWriteManager::FlushWritten();
    }

protected:
    long long WriteOnce(const std::uint8_t* data, std::size_t length, long long offset) override {
        // Shifting the offset back by kBlockShift recovers the block number; for example, offset 3
        // << 19 records 3.
        attempts.push_back(offset >> kBlockShift);
        // With failingFlush, the block itself is written and only the flush after it fails.
        if (offset >> kBlockShift == failingBlock_ && !failingFlush_) {
            errno = EIO;
            return -1;
        }
        return DiskWriteManager::WriteOnce(data, length, offset);
    }

private:
    std::int64_t failingBlock_;
    bool failingFlush_;
};

TEST(DiskWriteManagerTest, TheWriteThreadWritesInOrderAndNothingAfterAFailure) {
    TargetFile target(8 << 19);
    OneDiskStorage storage(target);
    struct Case {
        std::int64_t failingBlock;
        bool failingFlush;          // the block is written, the flush after it fails
        std::int64_t refusedBlock;  // handed over with a number past the target's end
        std::vector<std::int64_t> attempts;
        std::int32_t lastWritten;
    };
    // A flush after every two blocks (-1 in the attempts).
    const Case cases[] = {
        {-1, false, -1, {0, 1, -1, 2, 3, -1, 4, 5, -1}, 5},
        {3, false, -1, {0, 1, -1, 2, 3, 3, 3, 3, 3}, 2},
        {3, true, -1, {0, 1, -1, 2, 3, -1}, 3},
        {-1, false, 2, {0, 1, -1}, 1},
    };
    // In the clean run, blocks 0..5 are written with a flush after each pair. A failing block 3 is
    // attempted five times and nothing follows, so no flush covers block 2 and the last written
    // block is 2. A failing flush after block 3 stops the thread with 3 written. Block 2, handed
    // over as 1 << 40, is refused without an attempt, which leaves 1.
    for (const Case& c : cases) {
        RecordingWriter writer(storage, c.failingBlock, c.failingFlush);
        writer.SetDevicePath(target.Path());
        ASSERT_TRUE(writer.InitDiskForRestore());
        std::atomic<std::int64_t> bytesWritten{0};
        bool written = false;
        {
            DiskWriteThread writes(writer, bytesWritten, 4096, 2 * 4096);
            // Buffers handed out must suit direct writes, so their capacity is a whole multiple of
            // the alignment.
            EXPECT_EQ(writes.BufferCapacity() % DiskWriteManager::kDirectWriteAlignment, 0u);
            for (std::int64_t block = 0; block < 6; ++block) {
                std::uint8_t* buffer = writes.FreeBuffer();
                // A null buffer means the thread has stopped after a failure, so no further blocks
                // are handed over.
                if (buffer == nullptr) {
                    break;
                }
                std::fill(buffer, buffer + 4096, static_cast<std::uint8_t>(block + 1));
                writes.Write(4096, block == c.refusedBlock ? std::int64_t{1} << 40 : block);
            }
            written = writes.WaitUntilWritten();
            if (!written) {
                EXPECT_EQ(writes.FreeBuffer(), nullptr);
            }
        }
        // Only a run with no failing and no refused block reports success.
        EXPECT_EQ(written, c.failingBlock < 0 && c.refusedBlock < 0);
        EXPECT_EQ(writer.attempts, c.attempts);
        EXPECT_EQ(writer.LastBlockNumber(), c.lastWritten);
        // The counter advances only for written blocks, 4096 bytes each: 24576 for six blocks.
        EXPECT_EQ(bytesWritten.load(), 4096 * (c.lastWritten + 1));
        ASSERT_TRUE(writer.CloseDisk());
        const std::vector<char> bytes = target.Read();
        // Block lastWritten starts at lastWritten << 19 and was filled with lastWritten + 1; in
        // the clean run, byte 2621440 holds 6.
        EXPECT_EQ(bytes[static_cast<std::size_t>(c.lastWritten) << 19], c.lastWritten + 1);
    }
}

// Its zeroing always fails.
class ZeroFailingWriter : public DiskWriteManager {
public:
    using DiskWriteManager::DiskWriteManager;

protected:
    bool ZeroRange(std::uint64_t, std::uint64_t) override { return false; }
};

TEST(DiskWriteManagerTest, UnallocatedRangesAreZeroedOnlyWhenAsked) {
    constexpr std::size_t kBlock = std::size_t{1} << 19;
    const std::vector<std::uint8_t> first(1000, 0xA1), fourth(4096, 0xB2);
    for (const bool zero : {false, true}) {
        SCOPED_TRACE(zero ? "zeroing" : "default");
        // The file is filled with 0x5A first, so untouched bytes can be told apart from zeroed
        // ones.
        TargetFile target(8 * kBlock);
        {
            std::ofstream fill(target.Path(), std::ios::binary);
            const std::vector<char> stale(8 * kBlock, 0x5A);
            fill.write(stale.data(), static_cast<std::streamsize>(stale.size()));
        }
        OneDiskStorage storage(target);
        DiskWriteManager writer(storage);
        writer.SetDevicePath(target.Path());
        // Only with this set do the gaps between written blocks, and the tail after
        // ZeroRestOfTarget, become zero; without it the 0x5A bytes remain.
        writer.SetZeroUnallocated(zero);
        ASSERT_TRUE(writer.InitDiskForRestore());
        std::int32_t length = 1000;
        std::int64_t block = 1;
        ASSERT_TRUE(writer.WriteData(first.data(), length, block));
        length = 4096;
        block = 3;
        ASSERT_TRUE(writer.WriteData(fourth.data(), length, block));
        // Covers the tail after the last written block.
        ASSERT_TRUE(writer.ZeroRestOfTarget());
        ASSERT_TRUE(writer.CloseDisk());

        // Laid over what the target held: the two blocks' data, and zeros or the stale bytes elsewhere (apart from
        // the drive layout at both ends, which opening the disk erases).
        std::vector<char> expected(8 * kBlock, zero ? 0 : 0x5A);
        std::fill_n(expected.begin() + kBlock, 1000, static_cast<char>(0xA1));
        std::fill_n(expected.begin() + 3 * kBlock, 4096, static_cast<char>(0xB2));
        const std::vector<char> bytes = target.Read();
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(std::equal(bytes.begin() + kBlock, bytes.end() - kBlock, expected.begin() + kBlock));
        if (zero) {
            // With zeroing on, the ends match too, as zeros.
            EXPECT_TRUE(bytes == expected);
        }
    }

    // A range that cannot be zeroed fails the block after it, and the end.
    TargetFile target(4 * kBlock);
    OneDiskStorage storage(target);
    ZeroFailingWriter writer(storage);
    writer.SetDevicePath(target.Path());
    writer.SetZeroUnallocated(true);
    ASSERT_TRUE(writer.InitDiskForRestore());
    std::int32_t length = 1000;
    std::int64_t block = 0;
    EXPECT_TRUE(writer.WriteData(first.data(), length, block));
    block = 2;
    // Block 1 lies between blocks 0 and 2, so the write to block 2 is refused and the last block
    // stays 0.
    EXPECT_FALSE(writer.WriteData(first.data(), length, block));
    EXPECT_EQ(writer.LastBlockNumber(), 0);
    EXPECT_FALSE(writer.ZeroRestOfTarget());
    writer.CloseDisk();
}

}  // namespace
