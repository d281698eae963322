#include "streaming/DiskWriteManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

class TargetFile {
public:
    explicit TargetFile(std::size_t size) {
        char name[] = "/tmp/resurgo-writer-XXXXXX";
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
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// A machine whose only disk is the target file.
class OneDiskStorage : public StorageSystem {
public:
    explicit OneDiskStorage(const TargetFile& file) : path_(file.Path()) {}
    std::vector<StorageDisk> ReadDisks() override {
        StorageDisk disk;
        disk.Node = path_;
        disk.Size = std::filesystem::file_size(path_);
        return {disk};
    }
    std::optional<StorageDisk> ReadDiskLayout(int) override { return std::nullopt; }
    std::string DriveRootOf(const std::string&) override { return "/"; }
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

// Fails its first `failures` write attempts.
class FlakyWriter : public DiskWriteManager {
public:
    FlakyWriter(StorageSystem& storage, int failures)
        : DiskWriteManager(storage, std::chrono::milliseconds(0)), failures_(failures) {}
    int attempts = 0;

protected:
    long long WriteOnce(const std::uint8_t* data, std::size_t length, long long offset) override {
        ++attempts;
        if (failures_-- > 0) {
            errno = EIO;
            return -1;
        }
        return DiskWriteManager::WriteOnce(data, length, offset);
    }

private:
    int failures_;
};

TEST(DiskWriteManagerTest, BlocksLandAtTheirNumberTimesHalfAMebibyte) {
    TargetFile target(4 << 19);
    OneDiskStorage storage(target);
    DiskWriteManager writer(storage);
    writer.SetDevicePath(target.Path());
    ASSERT_TRUE(writer.InitDiskForRestore());
    EXPECT_EQ(writer.LastBlockNumber(), -1);

    const std::vector<std::uint8_t> first(1000, 0xA1), fourth(4096, 0xB2);
    std::int32_t length = 1000;
    std::int64_t block = 0;
    ASSERT_TRUE(writer.WriteData(first.data(), length, block));
    length = 4096;
    block = 3;
    ASSERT_TRUE(writer.WriteData(fourth.data(), length, block));
    EXPECT_EQ(writer.LastBlockNumber(), 3);
    EXPECT_DOUBLE_EQ(writer.BytesWritten(), 5096.0);
    ASSERT_TRUE(writer.CloseDisk());

    const std::vector<char> bytes = target.Read();
    ASSERT_EQ(bytes.size(), 4u << 19);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[999]), 0xA1);
    EXPECT_EQ(bytes[1000], 0);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1572864]), 0xB2);
    EXPECT_EQ(bytes[1572863], 0);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1572864 + 4095]), 0xB2);
}

TEST(DiskWriteManagerTest, FailuresLeaveTheLastBlockNumberAlone) {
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
    EXPECT_FALSE(writer.WriteData(nullptr, length, block));
    for (const std::int64_t outside : {-1, 16}) {
        block = outside;
        EXPECT_FALSE(writer.WriteData(data.data(), length, block));
    }
    EXPECT_EQ(writer.LastBlockNumber(), 7);
    EXPECT_TRUE(writer.CloseDisk());

    // A target that is not a disk of the machine is not opened; the first write fails.
    DiskWriteManager missing(storage);
    missing.SetDevicePath(target.Path() + ".absent");
    EXPECT_FALSE(missing.InitDiskForRestore());
    block = 0;
    EXPECT_FALSE(missing.WriteData(data.data(), length, block));
    EXPECT_EQ(missing.LastBlockNumber(), -1);
}

TEST(DiskWriteManagerTest, AWriteIsTriedFiveTimes) {
    TargetFile target(1 << 19);
    OneDiskStorage storage(target);
    const std::vector<std::uint8_t> data(512, 1);
    struct Case {
        int failures;
        bool written;
        int attempts;
    };
    for (const Case c : {Case{2, true, 3}, Case{4, true, 5}, Case{5, false, 5}}) {
        FlakyWriter writer(storage, c.failures);
        writer.SetDevicePath(target.Path());
        ASSERT_TRUE(writer.InitDiskForRestore());
        std::int32_t length = 512;
        std::int64_t block = 0;
        EXPECT_EQ(writer.WriteData(data.data(), length, block), c.written);
        EXPECT_EQ(writer.attempts, c.attempts);
        EXPECT_EQ(writer.LastBlockNumber(), c.written ? 0 : -1);
        writer.CloseDisk();
    }
}

}  // namespace
