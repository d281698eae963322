/*
 * Drives the restore library in-process instead of through the cli. CRestoreImage copies a VHD
 * chain onto a loop disk or onto one of its volumes, and CVhdDllInputManager lists devices and
 * validates a target. Every test starts from the SourceDiskTest fixture's plain and encrypted
 * chains and compares what lands on the target with the newest saved disk version. Besides byte
 * identity, the tests pin down when the progress and completion callbacks fire, which
 * CCodeException code each refusal raises, and that refusals leave the target unwritten.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "LoopDiskFixtures.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CRestoreImage.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "vhdlib/PathText.h"

namespace disktest {
namespace {

class DiskRestoreTest : public SourceDiskTest {
protected:
    // The library takes wide strings for paths and passwords.
    static std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }
    // dir_ is shared across the suite, so the same name always maps to the same path; tests remove
    // their target files when done.
    static std::string BlankDisk(const std::string& name, std::uint64_t size) {
        const std::string path = *dir_ / name;
        MakeBlankFile(path, size);
        return path;
    }
};

TEST_F(DiskRestoreTest, WholeDiskRestoresOfPlainAndEncryptedLz4ChainsAreByteIdentical) {
    // The plain chain is opened with a nullptr password and the encrypted chain with the fixture's
    // password.
    const struct {
        std::string image;
        const wchar_t* password;
    } cases[] = {
        {source_->PlainImage, nullptr},
        {source_->EncryptedImage, L"Ch41n-p@ss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string targetFile = BlankDisk("target.raw", SourceDisk::kSize);
        {
            LoopDisk target(targetFile);
            CRestoreImage request;
            request.SourcePath = Wide(c.image);
            request.TargetPath = Wide(target.Node());
            int completions = 0;
            std::uint64_t lastDone = 0;
            std::uint64_t lastTotal = 0;
            // Keeps only the latest report. The final done and total must both equal the disk
            // size, which shows that every byte was counted.
            request.OnProgress = [&](void*, std::int32_t&, std::uint64_t& done, std::uint64_t& total) {
                lastDone = done;
                lastTotal = total;
                return true;
            };
            // Must fire exactly once for a restore that succeeds.
            request.OnComplete = [&](RecoveryJob*, int) { ++completions; };
            EXPECT_TRUE(request.RestoreDynamicVhdDiskToPhysicalDisk(c.password));
            EXPECT_EQ(completions, 1);
            EXPECT_EQ(lastTotal, SourceDisk::kSize);
            EXPECT_EQ(lastDone, SourceDisk::kSize);

            // Reads the table back through the storage layer: one GPT partition at the fixture's
            // offset and length, formatted ext4 and labelled payload.
            const std::optional<StorageDisk> restored = DiskAt(target.Node());
            ASSERT_TRUE(restored.has_value());
            EXPECT_EQ(restored->Style, PartitionStyle::Gpt);
            ASSERT_EQ(restored->Partitions.size(), 1u);
            EXPECT_EQ(restored->Partitions[0].Offset, SourceDisk::kPartitionOffset);
            EXPECT_EQ(restored->Partitions[0].Length, SourceDisk::kPartitionLength);
            EXPECT_EQ(restored->Partitions[0].FileSystem, "ext4");
            EXPECT_EQ(restored->Partitions[0].Label, "payload");
            ExpectNewestFiles(target.Node(), *dir_ / "check");
        }
        // Compared only after the loop disk was detached at the end of the block above.
        EXPECT_TRUE(ReadFile(targetFile) == ReadFile(source_->Versions.back())) << "restored disk differs";
        fs::remove(targetFile);
    }
}

TEST_F(DiskRestoreTest, PartitionRestoreFillsAnExistingPartitionOfAnotherDisk) {
    const std::string targetFile = *dir_ / "partition-target.raw";
    // The target's one partition starts at sector 4096 (2 MiB) and spans 81920 sectors (40 MiB).
    MakeDiskFile(targetFile, 64 * MiB, "label: gpt\nstart=4096, size=81920, type=L\n");
    // Everything before sector 4096: the protective MBR, the primary GPT and the gap up to the
    // partition.
    const std::string tableBefore = ReadRange(targetFile, 0, 2 * MiB);
    {
        LoopDisk target(targetFile);
        const std::optional<StorageDisk> disk = DiskAt(target.Node());
        ASSERT_TRUE(disk && disk->Partitions.size() == 1);
        CRestoreImage request;
        request.SourcePath = Wide(source_->EncryptedImage);
        request.TargetPath = Wide(disk->Partitions[0].Node);  // no kernel node: reached through a mapping
        // Reads kPartitionLength bytes of the image from kPartitionOffset and writes them from the
        // volume's first byte.
        EXPECT_TRUE(request.RestoreDynamicVhdFromOffset(L"Ch41n-p@ss", SourceDisk::kPartitionOffset,
                                                        SourceDisk::kPartitionLength));
        ExpectNewestFiles(target.Node(), *dir_ / "check");
    }
    EXPECT_TRUE(ReadRange(targetFile, 0, 2 * MiB) == tableBefore) << "the restore wrote outside the partition";
    EXPECT_TRUE(ReadRange(targetFile, 2 * MiB, SourceDisk::kPartitionLength) ==
                ReadRange(source_->Versions.back(), SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength));
    fs::remove(targetFile);
}

// The restore makes its own checks, whoever called it: a range that is not one partition of the image, or that
// the volume cannot hold whole, is refused before anything is written.
TEST_F(DiskRestoreTest, PartitionRestoreRefusesARangeItCannotWriteWhole) {
    const std::string targetFile = *dir_ / "refusing-target.raw";
    MakeVolumeTargetFile(targetFile);
    const std::string before = ReadFile(targetFile);
    LoopDisk target(targetFile);
    const std::optional<StorageDisk> disk = DiskAt(target.Node());
    ASSERT_TRUE(disk && disk->Partitions.size() == 2);
    // Only partition 1 is too small for the range, which is a target fault. The three bad ranges
    // are argument faults: a sector count passed as bytes, an offset one byte off a sector
    // boundary, and 32 MiB starting at 32 MiB, which runs past the image's end.
    const struct {
        int partition;
        std::uint64_t offset;
        std::uint64_t length;
        std::int32_t kind;
    } cases[] = {
        {0, 2048, 118784, CCodeException::InvalidArgumentsError},  // sectors typed as bytes
        {0, SourceDisk::kPartitionOffset + 1, SourceDisk::kPartitionLength, CCodeException::InvalidArgumentsError},
        {0, 32 * MiB, 32 * MiB, CCodeException::InvalidArgumentsError},  // past the image's end
        {1, SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength, CCodeException::TargetOpenError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + ":" + std::to_string(c.length));
        CRestoreImage request;
        request.SourcePath = Wide(source_->PlainImage);
        request.TargetPath = Wide(disk->Partitions[static_cast<std::size_t>(c.partition)].Node);
        try {
            // Any return, true or false, counts as a failure, because an exception is required.
            request.RestoreDynamicVhdFromOffset(nullptr, c.offset, c.length);
            ADD_FAILURE() << "no exception";
        } catch (const CCodeException& e) {
            EXPECT_EQ(e.Code, c.kind) << e.Message;
        }
        EXPECT_TRUE(ReadFile(targetFile) == before) << "the target was written";
    }
}

TEST_F(DiskRestoreTest, WholeDiskRestoreRefusesASmallerDiskBeforeWritingIt) {
    const std::string targetFile = BlankDisk("smaller.raw", SourceDisk::kSize - MiB);
    // Filled with 0x5A so that any write, even of zeros, shows in the comparison.
    FillRange(targetFile, 0, SourceDisk::kSize - MiB, '\x5A');
    const std::string before = ReadFile(targetFile);
    {
        LoopDisk target(targetFile);
        CRestoreImage request;
        request.SourcePath = Wide(source_->PlainImage);
        request.TargetPath = Wide(target.Node());
        try {
            request.RestoreDynamicVhdDiskToPhysicalDisk(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const CCodeException& e) {
            // A disk too small for the image is reported as a target fault, TargetOpenError.
            EXPECT_EQ(e.Code, CCodeException::TargetOpenError) << e.Message;
        }
    }
    EXPECT_TRUE(ReadFile(targetFile) == before) << "the target was written";
}

TEST_F(DiskRestoreTest, CancelledRestoreEndsWithoutSuccessOrException) {
    const std::string targetFile = BlankDisk("cancel.raw", SourceDisk::kSize);
    LoopDisk target(targetFile);
    CRestoreImage request;
    request.SourcePath = Wide(source_->PlainImage);
    request.TargetPath = Wide(target.Node());
    int reports = 0;
    int completions = 0;
    // Cancelling works by setting a flag on the request during the third report; the callback
    // itself keeps returning true.
    request.OnProgress = [&](void*, std::int32_t&, std::uint64_t&, std::uint64_t&) {
        if (++reports == 3) {
            request.CancelRequested = true;
        }
        return true;
    };
    request.OnComplete = [&](RecoveryJob*, int) { ++completions; };
    // A cancelled restore returns false without throwing, and OnComplete still runs once.
    EXPECT_FALSE(request.RestoreDynamicVhdDiskToPhysicalDisk(nullptr));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(reports, 4);  // three blocks, then the report after the loop
}

TEST_F(DiskRestoreTest, WrongPasswordRaisesBeforeTheTargetIsOpened) {
    const std::string targetFile = BlankDisk("untouched.raw", SourceDisk::kSize);
    // The first MiB becomes 0xAB, and resize_file then extends the file with zeros up to the
    // disk's size.
    WriteFile(targetFile, std::string(MiB, '\xAB'));
    fs::resize_file(targetFile, SourceDisk::kSize);
    LoopDisk target(targetFile);
    CRestoreImage request;
    request.SourcePath = Wide(source_->EncryptedImage);
    request.TargetPath = Wide(target.Node());
    try {
        // The password fails while the chain opens, so the target's first MiB keeps its fill.
        request.RestoreDynamicVhdDiskToPhysicalDisk(L"not the password");
        ADD_FAILURE() << "no exception";
    } catch (const CCodeException& e) {
        EXPECT_EQ(e.Code, CCodeException::InvalidPasswordError);
    }
    EXPECT_TRUE(ReadRange(targetFile, 0, MiB) == std::string(MiB, '\xAB')) << "the target was touched";
}

TEST_F(DiskRestoreTest, UnreadableBlockFailsTheRestoreAfterTheBlocksBeforeIt) {
    // A copy of the encrypted chain whose newest file's last stored block claims a payload longer than its record.
    const fs::path broken = *dir_ / "broken";
    fs::create_directories(broken);
    // The whole directory is copied so the chain stays complete next to the damaged newest file.
    for (const fs::directory_entry& file : fs::directory_iterator(fs::path(source_->EncryptedImage).parent_path())) {
        fs::copy_file(file.path(), broken / file.path().filename());
    }
    const std::string newest = broken / fs::path(source_->EncryptedImage).filename();
    std::uint32_t lastStored = 0;
    std::uint64_t recordAt = 0;
    {
        CVHDFile chain;
        ASSERT_TRUE(chain.Open(Wide(newest), true, L"Ch41n-p@ss"));
        const ChainFile& file = chain.ChainEntry(0);
        // Scans entry 0 of the opened chain and keeps the highest used block. Table entries are
        // sector numbers, so the record starts at entry × 512 plus the bitmap; for example, entry
        // 3 gives byte 1536 + kVhdBitmapSize.
        for (std::uint32_t block = 0; block < file.Header.MaxTableEntries; ++block) {
            if (file.Table.IsUsed(block)) {
                lastStored = block;
                recordAt = std::uint64_t{file.Table.Entry(block)} * 512 + kVhdBitmapSize;
            }
        }
    }
    // Requires earlier blocks to exist, so the check after the failure compares data that was
    // really restored.
    ASSERT_GT(lastStored, 2u);
    {
        std::fstream image(newest, std::ios::binary | std::ios::in | std::ios::out);
        image.seekp(static_cast<std::streamoff>(recordAt));
        // Overwrites only the record's first four bytes; the rest of the file stays as copied.
        image.write("\xF0\xFF\xFF\x7F", 4);
    }

    const std::string targetFile = BlankDisk("broken-target.raw", SourceDisk::kSize);
    {
        LoopDisk target(targetFile);
        CRestoreImage request;
        request.SourcePath = Wide(newest);
        request.TargetPath = Wide(target.Node());
        int completions = 0;
        request.OnComplete = [&](RecoveryJob*, int) { ++completions; };
        try {
            request.RestoreDynamicVhdDiskToPhysicalDisk(L"Ch41n-p@ss");
            ADD_FAILURE() << "no exception";
        } catch (const CCodeException& e) {
            EXPECT_EQ(e.Code, CCodeException::RestoreFailedError);
            // The operation's text, then what failed: the block and the file.
            EXPECT_EQ(e.Message.rfind("Error : Restore Disk Image failed. Block " + std::to_string(lastStored) +
                                          " of " + newest + " ",
                                      0),
                      0u)
                << e.Message;
        }
        // A restore that fails does not call OnComplete.
        EXPECT_EQ(completions, 0);
    }
    // Every block before the broken one must already be on the target: lastStored × kVhdBlockSize
    // bytes from the start.
    const std::uint64_t before = std::uint64_t{lastStored} * kVhdBlockSize;
    EXPECT_TRUE(ReadRange(targetFile, 0, before) == ReadRange(source_->Versions.back(), 0, before))
        << "the blocks before the unreadable one were not restored";
    fs::remove(targetFile);
    fs::remove_all(broken);
}

TEST_F(DiskRestoreTest, ValidateRestoreTargetRefusesATooSmallDisk) {
    const std::string smallFile = BlankDisk("small.raw", 16 * MiB);
    const std::string bigFile = BlankDisk("big.raw", SourceDisk::kSize);
    LoopDisk small(smallFile);
    LoopDisk big(bigFile);
    // Other processes on this machine attach and detach loop devices too, which moves the records' positions:
    // a check counts only when the position still names the same disk afterwards.
    auto validate = [&](const std::string& image, const std::string& node, const std::string& password,
                        std::wstring& message) {
        // Up to ten tries. Each try looks up the node's position, validates, and then lists the
        // devices again; the result counts only if the position still names this node.
        for (int attempt = 0; attempt < 10; ++attempt) {
            RecoveryJob job;
            CVhdDllInputManager::DeviceList(job);
            // Stays -1 if the node is missing; the recheck then fails and the loop tries again.
            std::int32_t index = -1;
            for (const DeviceRecord& record : *job.Devices) {
                if (record.DevicePath == Wide(node)) {
                    index = record.Index;
                    break;
                }
            }
            message.clear();
            const bool accepted =
                CVhdDllInputManager::ValidateRestoreTarget(Wide(image), index, true, 0, password, message, false, 0.0);
            RecoveryJob after;
            CVhdDllInputManager::DeviceList(after);
            if (index >= 0 && static_cast<std::size_t>(index) < after.Devices->size() &&
                (*after.Devices)[static_cast<std::size_t>(index)].DevicePath == Wide(node)) {
                return accepted;
            }
        }
        ADD_FAILURE() << "the device list kept changing";
        return false;
    };
    std::wstring message;
    // The 16 MiB disk cannot hold the image and the full-size disk can. With a wrong password the
    // full-size disk is still refused, with a message of its own.
    EXPECT_FALSE(validate(source_->PlainImage, small.Node(), "", message));
    EXPECT_EQ(message, L"The available disk space on the target drive is less than the size of the image to restore.");
    EXPECT_TRUE(validate(source_->PlainImage, big.Node(), "", message));
    EXPECT_FALSE(validate(source_->EncryptedImage, big.Node(), "wrong", message));
    EXPECT_EQ(message, L"Password given for encrypted image does not match. Please enter correct password.");
}

TEST_F(DiskRestoreTest, MountedPartitionKeepsItsDiskAndVolumeFromBeingRestored) {
    const std::string targetFile = *dir_ / "mounted.raw";
    // The target starts as the oldest version, so its partition differs from the newest version
    // until a restore succeeds.
    fs::copy_file(source_->Versions.front(), targetFile, fs::copy_options::overwrite_existing);
    const std::string tableBefore = ReadRange(targetFile, 0, SourceDisk::kPartitionOffset);
    LoopDisk target(targetFile);
    // The partition is attached as a loop device of its own and mounted, so the disk has a volume
    // in use.
    LosetupPartition partition(target.Node(), SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength);
    Mounted mounted(partition.Node(), *dir_ / "busy");

    CRestoreImage disk;
    disk.SourcePath = Wide(source_->PlainImage);
    disk.TargetPath = Wide(target.Node());
    try {
        disk.RestoreDynamicVhdDiskToPhysicalDisk(nullptr);
        ADD_FAILURE() << "a disk with a mounted volume was restored";
    } catch (const CCodeException& e) {
        EXPECT_EQ(e.Code, CCodeException::TargetOpenError);
        // The message names the target disk, then the folder whose mount blocked it.
        EXPECT_NE(e.Message.find("Error : Opening Target Harddisk Device Failed " + target.Node() + "."),
                  std::string::npos);
        EXPECT_NE(e.Message.find("mounted at " + mounted.Folder()), std::string::npos) << e.Message;
    }

    // The volume, busy: it cannot be dismounted, so it is refused.
    const std::string volumePath = DiskAt(target.Node())->Partitions[0].Node;
    CRestoreImage volume;
    volume.SourcePath = Wide(source_->PlainImage);
    volume.TargetPath = Wide(volumePath);
    {
        // An open file keeps the volume busy, so the restore cannot dismount it.
        const int busy = ::open((mounted.Folder() + "/a.txt").c_str(), O_RDONLY);
        try {
            volume.RestoreDynamicVhdFromOffset(nullptr, SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength);
            ADD_FAILURE() << "a mounted volume was restored";
        } catch (const CCodeException& e) {
            EXPECT_EQ(e.Code, CCodeException::TargetOpenError);
            EXPECT_NE(e.Message.find("mounted at " + mounted.Folder()), std::string::npos) << e.Message;
        }
        ::close(busy);
    }
    // Mounting changed the filesystem's own superblock; what the refused restores would have written did not come.
    EXPECT_TRUE(ReadRange(targetFile, 0, SourceDisk::kPartitionOffset) == tableBefore) << "the table was cleared";
    // Still unlike the newest version, which shows that nothing was restored there.
    EXPECT_FALSE(ReadRange(targetFile, SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength) ==
                 ReadRange(source_->Versions.back(), SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength));

    // Not busy: dismounted, then restored.
    EXPECT_TRUE(
        volume.RestoreDynamicVhdFromOffset(nullptr, SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength));
    mounted.Forget();
    EXPECT_TRUE(ReadRange(targetFile, SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength) ==
                ReadRange(source_->Versions.back(), SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength));
}

TEST_F(DiskRestoreTest, RunningSystemDiskIsRefused) {
    // Looks for a partition mounted at "/". Only the first one found is tried, after which the
    // test returns.
    for (const StorageDisk& disk : DefaultStorageSystem().ReadDisks()) {
        for (const StoragePartition& partition : disk.Partitions) {
            if (std::find(partition.MountPoints.begin(), partition.MountPoints.end(), "/") ==
                partition.MountPoints.end()) {
                continue;
            }
            CRestoreImage request;
            request.SourcePath = Wide(source_->PlainImage);
            request.TargetPath = Wide(disk.Node);
            try {
                request.RestoreDynamicVhdDiskToPhysicalDisk(nullptr);
                ADD_FAILURE() << "the running system's disk was restored";
            } catch (const CCodeException& e) {
                EXPECT_EQ(e.Code, CCodeException::TargetOpenError);
                EXPECT_NE(e.Message.find("running system"), std::string::npos) << e.Message;
            }
            return;
        }
    }
    // Reached only when no partition is mounted at "/", which this test counts as a failure.
    GTEST_FAIL() << "no disk holds the running system's root";
}

}  // namespace
}  // namespace disktest
