/*
 * Runs resurgo-cli as a separate program against loop disks and image files, then checks its exit
 * codes, its printed text and the bytes it leaves behind. The devices test builds its own GPT,
 * MBR, blank and filesystem-only disks. The image tests share the SourceDiskTest fixture's plain
 * and encrypted chains and saved disk versions, and judge the results with qemu-img, vhdiinfo,
 * sfdisk, wipefs and blkid. Local helpers pick one line out of a listing, strip the names from an
 * sfdisk dump, and cover a disk file with repeatable noise under a GPT.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "LoopDiskFixtures.h"
#include "support/TextLines.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/PathText.h"

namespace disktest {
namespace {

// The listing line whose device column is `device` and whose name column is `name`.
std::string LineOf(const std::string& listing, const std::string& name, const std::string& device) {
    // Returns the first line that holds both. The device is matched with a space on each side, so
    // a node such as /dev/loop1 does not also match a /dev/loop10 line. With no match the empty
    // string comes back; every find on it yields npos, so the caller's EXPECT_NE fails instead of
    // reading a wrong line.
    for (const std::string& line : Lines(listing)) {
        if (line.find(" " + device + " ") != std::string::npos && line.find(name) != std::string::npos) {
            return line;
        }
    }
    return {};
}

TEST(CliDiskCommandsTest, DevicesListsGptAndMbrDisksWithTheirVolumes) {
    // The disks below cannot be built without these tools; the next line stops the test if
    // RequireTools raised a fatal failure.
    RequireTools({"sfdisk", "mkfs.ext4", "losetup"});
    ASSERT_FALSE(HasFatalFailure());
    TempDir dir;
    const std::string gptFile = dir / "gpt.raw";
    const std::string mbrFile = dir / "mbr.raw";
    // Sizes in the scripts are 512-byte sectors. 32768 sectors make 16 MiB and 40960 sectors make
    // 20 MiB, which is what the "16.0 MB/16.0 MB" and "20.0 MB/20.0 MB" checks below read back.
    MakeDiskFile(gptFile, 64 * MiB,
                 "label: gpt\n"
                 "start=2048, size=32768, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
                 "start=34816, size=40960, type=L\n"
                 "start=75776, size=40960, type=DE94BBA4-06D1-4D40-A16A-BFD50179D6AC\n");
    // A single bootable partition of 30720 sectors (15 MiB) on a 32 MiB disk; its bootable flag is
    // what the p1 "boot" check looks for.
    MakeDiskFile(mbrFile, 32 * MiB, "label: dos\nstart=2048, size=30720, type=83, bootable\n");
    // Disks without a partition table: a blank one and one whose whole node carries a filesystem.
    const std::string blankFile = dir / "blank.raw";
    const std::string bareFile = dir / "bare.raw";
    MakeBlankFile(blankFile, 16 * MiB);
    MakeBlankFile(bareFile, 16 * MiB);
    // mkfs.ext4 on the whole file gives a disk with a filesystem and no table; -F makes it format
    // a regular file without stopping to ask.
    ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", bareFile}), 0);
    LoopDisk gpt(gptFile);
    LoopDisk mbr(mbrFile);
    LoopDisk blank(blankFile);
    LoopDisk bare(bareFile);
    {
        // The mapping of partition 2 lives only inside this block, so it is released before the
        // cli lists devices. The DataVol label is what the p2 line must show.
        std::optional<LoopMapping> data = MapPartition(gpt.Node(), 2);
        ASSERT_TRUE(data.has_value());
        ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-L", "DataVol", data->Node()}), 0);
    }
    std::string listing;
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "devices"}, &listing), 0);
    // Attaches the whole listing to every failure that follows.
    SCOPED_TRACE(listing);

    // Whole-disk lines carry the name "Entire Disk" next to the disk's node. Size and style are
    // checked as text: 64 MiB prints as "64.0 MB" with GPT, the MBR disk shows BASIC, and the
    // blank and filesystem-only disks both show RAW.
    EXPECT_NE(LineOf(listing, "Entire Disk", gpt.Node()).find("64.0 MB - GPT"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Entire Disk", gpt.Node()).find("boot"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Entire Disk", mbr.Node()).find("32.0 MB - BASIC"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Entire Disk", blank.Node()).find("16.0 MB - RAW"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Entire Disk", bare.Node()).find("16.0 MB - RAW"), std::string::npos);
    // For partitions the node serves as both the name and the device, so LineOf matches the line
    // that names "<node>p1" with a space on each side.
    EXPECT_NE(LineOf(listing, gpt.Node() + "p1", gpt.Node() + "p1").find("16.0 MB/16.0 MB"), std::string::npos);
    EXPECT_NE(LineOf(listing, gpt.Node() + "p2", gpt.Node() + "p2").find("DataVol"), std::string::npos);
    EXPECT_NE(LineOf(listing, gpt.Node() + "p2", gpt.Node() + "p2").find("20.0 MB/20.0 MB, ext4"), std::string::npos);
    EXPECT_NE(LineOf(listing, gpt.Node() + "p3", gpt.Node() + "p3").find("Recovery"), std::string::npos);
    EXPECT_NE(LineOf(listing, mbr.Node() + "p1", mbr.Node() + "p1").find("boot"), std::string::npos);

    // The disk holding "/" is marked, and so is its volume mounted there.
    bool systemDisk = false;
    // The machine's own root disk is not built here. The loop must see the running-system mark
    // twice: once on a whole-disk line, and once on a line that starts with a number, then spaces,
    // then "/" followed by a space.
    bool systemVolume = false;
    for (const std::string& line : Lines(listing)) {
        const bool marked = line.find("running-system") != std::string::npos;
        systemDisk = systemDisk || (marked && line.find("Entire Disk") != std::string::npos);
        systemVolume = systemVolume || (marked && std::regex_search(line, std::regex("^[0-9]+ +/ ")));
    }
    EXPECT_TRUE(systemDisk);
    EXPECT_TRUE(systemVolume);
}

// Shares the SourceDiskTest fixture. dir_ holds scratch files, and source_ holds the chains, their
// password file and the disk versions. Versions.back() is the newest content, which every restore
// or export must match.
class CliImageCommandsTest : public SourceDiskTest {};

TEST_F(CliImageCommandsTest, MergedVhdIsAPlainVhdWithTheChainsContent) {
    const std::string merged = *dir_ / "merged.vhd";
    // merge-vhd writes the decrypted chain as one file. qemu-img must read it as vpc with the
    // fixture disk's size, vhdiinfo must call it Dynamic, and qemu-img compare against the newest
    // raw version must exit 0.
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "merge-vhd", source_->EncryptedImage, merged, "--password-file",
                          source_->PasswordFile}),
              0);
    std::string info;
    ASSERT_EQ(RunProgram({"qemu-img", "info", "--output=json", "-f", "vpc", merged}, &info), 0);
    EXPECT_NE(info.find("\"virtual-size\": " + std::to_string(SourceDisk::kSize)), std::string::npos) << info;
    std::string vhdi;
    EXPECT_EQ(RunProgram({"vhdiinfo", merged}, &vhdi), 0) << vhdi;
    EXPECT_NE(vhdi.find("Dynamic"), std::string::npos) << vhdi;
    std::string compare;
    EXPECT_EQ(RunProgram({"qemu-img", "compare", "-f", "vpc", "-F", "raw", merged, source_->Versions.back()}, &compare),
              0)
        << compare;
}

TEST_F(CliImageCommandsTest, ExportedVmdkIsAMonolithicFlatDiskWithTheChainsContent) {
    const std::string vmdk = *dir_ / "export/Merged_disk.vmdk";
    // The descriptor names a -flat extent file beside it, so the export directory must exist
    // before the cli runs.
    fs::create_directories(*dir_ / "export");
    ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "export-vmdk", source_->EncryptedImage, vmdk, "--password-file",
                          source_->PasswordFile}),
              0);
    EXPECT_TRUE(fs::exists(*dir_ / "export/Merged_disk-flat.vmdk"));
    const std::string descriptor = ReadFile(vmdk);
    // The extent line counts 512-byte sectors. A 48 MiB disk, for instance, gives "RW 98304 FLAT
    // "Merged_disk-flat.vmdk" 0", where the final 0 is the offset into the flat file.
    EXPECT_NE(descriptor.find("RW " + std::to_string(SourceDisk::kSize / 512) + " FLAT \"Merged_disk-flat.vmdk\" 0"),
              std::string::npos)
        << descriptor;
    std::string info;
    ASSERT_EQ(RunProgram({"qemu-img", "info", "--output=json", vmdk}, &info), 0);
    EXPECT_NE(info.find("\"format\": \"vmdk\""), std::string::npos) << info;
    EXPECT_NE(info.find("monolithicFlat"), std::string::npos) << info;
    std::string compare;
    EXPECT_EQ(RunProgram({"qemu-img", "compare", "-f", "vmdk", "-F", "raw", vmdk, source_->Versions.back()}, &compare),
              0)
        << compare;
}

TEST_F(CliImageCommandsTest, RestoreVhdChecksTheTargetThenRestoresIt) {
    const std::string targetFile = *dir_ / "cli-target.raw";
    // The target is exactly the source disk's size. The loop device is detached at the end of the
    // block, before the file is read back.
    MakeBlankFile(targetFile, SourceDisk::kSize);
    {
        LoopDisk target(targetFile);
        ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->EncryptedImage, "--target", target.Node(),
                              "--password-file", source_->PasswordFile}),
                  0);
    }
    EXPECT_TRUE(ReadFile(targetFile) == ReadFile(source_->Versions.back()));

    const std::string smallFile = *dir_ / "cli-small.raw";
    MakeBlankFile(smallFile, 8 * MiB);
    LoopDisk small(smallFile);
    // An 8 MiB disk cannot hold the image, so the cli must exit 1; the plain image needs no
    // password.
    EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", small.Node()}), 1);
}

TEST_F(CliImageCommandsTest, RestoreVhdReportsTheImagesOwnFaultBeforeAnyTargetCheck) {
    // Three images each fail on their own, before any target check could: a path that does not
    // exist, a copy whose footer checksum no longer matches, and the encrypted chain opened with a
    // wrong password.
    const fs::path damaged = *dir_ / "damaged";
    fs::create_directories(damaged);
    const std::string badFooter = damaged / "Disk0.vhd";
    fs::copy_file(source_->PlainImage, badFooter, fs::copy_options::overwrite_existing);
    {
        std::fstream image(badFooter, std::ios::binary | std::ios::in | std::ios::out);
        // The footer is the last 512 bytes of the file, so -512 + 64 from the end is byte 64
        // within it. Changing two bytes there makes the stored checksum disagree with the footer.
        image.seekp(-512 + 64, std::ios::end);  // the footer's checksum
        image.write("\x12\x34", 2);
    }
    const std::string wrongPassword = *dir_ / "wrong-password";
    WriteFile(wrongPassword, "not the password\n");
    const struct {
        std::string image;
        std::string passwordFile;
    } cases[] = {
        {*dir_ / "missing/Disk0.vhd", source_->PasswordFile},
        {badFooter, source_->PasswordFile},
        {source_->EncryptedImage, wrongPassword},
    };
    // The blank target is large enough for the image, so a size check would pass and the only
    // fault left is the image's own.
    const std::string targetFile = *dir_ / "image-fault-target.raw";
    MakeBlankFile(targetFile, SourceDisk::kSize);
    LoopDisk target(targetFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        std::string password = ReadFile(c.passwordFile);
        // Drops the trailing newlines. For a file of newlines only, find_last_not_of gives npos,
        // and npos + 1 wraps to 0, which erases the whole string.
        password.erase(password.find_last_not_of('\n') + 1);
        std::string ownFault;
        // Opening the chain in-process yields the library's own message for this fault. The cli
        // must print that same text and must not print "refused".
        try {
            CVHDFile chain;
            chain.Open(Utf8ToWide(c.image), true, Utf8ToWide(password).c_str());
        } catch (const CCodeException& e) {
            ownFault = e.Message;
        }
        // Each case must really fail to open; otherwise there would be no message to look for.
        ASSERT_FALSE(ownFault.empty());
        std::string output;
        EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", c.image, "--target", target.Node(), "--password-file",
                              c.passwordFile},
                             &output, "", true),
                  1);
        EXPECT_NE(output.find(ownFault), std::string::npos) << output;
        EXPECT_EQ(output.find("refused"), std::string::npos) << output;
    }
}

// A partition restore takes exactly one partition of the image, and only onto a volume that holds all of it;
// anything else is refused with its reason before the target is touched.
TEST_F(CliImageCommandsTest, RestoreVhdOfAPartitionTakesOnlyAPartitionOfTheImageThatFits) {
    const std::string targetFile = *dir_ / "volume-target.raw";
    MakeVolumeTargetFile(targetFile);
    // The whole file is saved so each refusal can show that not one byte changed.
    const std::string before = ReadFile(targetFile);
    LoopDisk target(targetFile);
    const std::string volume1 = target.Node() + "p1";
    const std::string volume2 = target.Node() + "p2";
    // Written as offset:length in bytes, the form that --partition takes.
    const std::string imagePartition =
        std::to_string(SourceDisk::kPartitionOffset) + ":" + std::to_string(SourceDisk::kPartitionLength);
    const struct {
        std::string volume;
        std::string range;
        std::string reason;
    } refused[] = {
        // Sectors typed as bytes: inside the image's table area.
        {volume1, "2048:118784", "is not a partition of the image"},
        {volume1, "1048577:33554432", "is not made of whole 512-byte sectors"},
        {volume1, "33554432:33554432", "runs past the end of the image"},
        {volume2, imagePartition,
         "The available disk space on the target drive is less than the size of the image to restore."},
    };
    // Every refusal must exit 1, print its reason and leave the file identical to the saved copy.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.volume + " " + c.range);
        std::string output;
        EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", c.volume,
                              "--partition", c.range},
                             &output, "", true),
                  1);
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_TRUE(ReadFile(targetFile) == before) << "the target was written";
    }
    // The same range onto volume1, which can hold it, succeeds; the restored files are then
    // checked through the disk node.
    EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", volume1, "--partition",
                          imagePartition}),
              0);
    ExpectNewestFiles(target.Node(), *dir_ / "check");
    // What the image leaves unallocated kept the volume's old bytes; zeroed, the volume starts as the partition.
    EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", volume1, "--partition",
                          imagePartition, "--zero-unallocated"}),
              0);
    // volume1 starts 2 MiB into the target file, so that offset is compared with the image
    // partition's own offset in the newest version.
    EXPECT_TRUE(ReadRange(targetFile, 2 * MiB, SourceDisk::kPartitionLength) ==
                ReadRange(source_->Versions.back(), SourceDisk::kPartitionOffset, SourceDisk::kPartitionLength));
}

// The partition table as `sfdisk -d` prints it, without the names of the disk and its partitions and without the
// disk identifier.
std::string TableOf(const std::string& disk) {
    std::string dump;
    EXPECT_EQ(RunProgram({"sfdisk", "-d", disk}, &dump), 0) << disk;
    std::string table;
    for (const std::string& line : Lines(dump)) {
        // rfind(prefix, 0) == 0 is a starts-with test. The device: and label-id: lines would
        // differ between a loop node and a file, so they are skipped.
        if (line.rfind("device:", 0) == 0 || line.rfind("label-id:", 0) == 0) {
            continue;
        }
        // Partition lines begin with the disk's path, such as "/dev/loop3p1 : start=...". Keeping
        // only the text from " : " onward lets the dump of a loop node and the dump of a plain
        // file compare equal.
        table += (line.rfind(disk, 0) == 0 ? line.substr(line.find(" : ")) : line) + "\n";
    }
    return table;
}

// A disk file of `size` random bytes with a GPT (protective MBR, primary and backup table) over them.
void MakeUsedGptDisk(const std::string& path, std::uint64_t size) {
    // The fixed seed gives the same noise on every run; each byte keeps the low 8 bits of one
    // 32-bit draw.
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    WriteFile(path, bytes);
    // --wipe never keeps the random bytes that lie outside the table sectors sfdisk writes. The
    // script, one partition of 94208 sectors from sector 2048, is passed as the program's input.
    ASSERT_EQ(
        RunProgram({"sfdisk", "-q", "--wipe", "never", path}, nullptr, "label: gpt\nstart=2048, size=94208, type=L\n"),
        0);
}

// What a disk or volume held before is gone after a restore: its partition table (both GPT copies) and its
// filesystem where the image leaves a range unwritten; with --zero-unallocated the disk is the image, byte for byte.
TEST_F(CliImageCommandsTest, RestoreVhdLeavesNothingOfWhatTheTargetHeld) {
    // An MBR disk: partition 1 holds some data, partition 2 nothing at all (the image stores none of its blocks).
    const std::string sourceFile = *dir_ / "mbr-source.raw";
    // Partition 1 covers 16 MiB from sector 2048. Partition 2 starts at sector 34816 and, having
    // no size, runs to the end of the disk. Only the 3 MiB from 1 MiB onward are filled, so
    // partition 2 holds nothing.
    MakeDiskFile(sourceFile, SourceDisk::kSize, "label: dos\nstart=2048, size=32768, type=83\nstart=34816, type=7\n");
    FillRange(sourceFile, MiB, 3 * MiB, 'M');
    fs::create_directories(*dir_ / "mbr");
    // The resulting chain is the image handed to restore-vhd in both runs below.
    const std::string image = WriteChain(
        {Tool("resurgo-image-writer"), "--out", *dir_ / "mbr", "--compression", "zlib", "--no-listing", sourceFile});
    const std::string targetFile = *dir_ / "used-target.raw";
    // Noise under a GPT, with a primary table at the start and a backup at the end; the MBR image
    // stores nothing over that backup.
    MakeUsedGptDisk(targetFile, SourceDisk::kSize);
    {
        LoopDisk target(targetFile);
        ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", image, "--target", target.Node()}), 0);
        EXPECT_EQ(TableOf(target.Node()), TableOf(sourceFile));
        std::string signatures;
        // The exit status is not checked; only the printed signatures count. A leftover gpt or
        // PMBR entry would mean the old table survived.
        RunProgram({"wipefs", "--no-act", "--noheadings", target.Node()}, &signatures);
        EXPECT_EQ(signatures.find("gpt"), std::string::npos) << signatures;
        EXPECT_EQ(signatures.find("PMBR"), std::string::npos) << signatures;

        // A filesystem made on partition 2 since is gone after that partition is restored from the image.
        const std::optional<StorageDisk> disk = DiskAt(target.Node());
        // The restored MBR must show two partitions; the second one's node, offset and length
        // drive the partition-only restore below.
        ASSERT_TRUE(disk && disk->Partitions.size() == 2);
        const StoragePartition& second = disk->Partitions[1];
        {
            // The mapping is dropped at the end of the block, so the volume is free before the cli
            // writes to it.
            std::optional<LoopMapping> volume = MapPartition(target.Node(), 2);
            ASSERT_TRUE(volume.has_value());
            ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", volume->Node()}), 0);
        }
        ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", image, "--target", second.Node, "--partition",
                              std::to_string(second.Offset) + ":" + std::to_string(second.Length)}),
                  0);
        std::optional<LoopMapping> volume = MapPartition(target.Node(), 2);
        ASSERT_TRUE(volume.has_value());
        std::string found;
        // blkid -p exits non-zero when it finds no signature, which shows the ext4 made since is
        // gone.
        EXPECT_NE(RunProgram({"blkid", "-p", volume->Node()}, &found), 0) << found;
    }

    // Fresh noise and a fresh GPT, so the zeroed run starts from the same leftovers as the first
    // run.
    MakeUsedGptDisk(targetFile, SourceDisk::kSize);
    {
        LoopDisk target(targetFile);
        ASSERT_EQ(
            RunProgram({Tool("resurgo-cli"), "restore-vhd", image, "--target", target.Node(), "--zero-unallocated"}),
            0);
    }
    // With --zero-unallocated every byte the image leaves unwritten is zero, so the target equals
    // the source file, including partition 2's empty space.
    EXPECT_TRUE(ReadFile(targetFile) == ReadFile(sourceFile)) << "the restored disk differs from the image";
}

// A GPT disk restored onto a disk twice its size gets a table for the whole target, which partition tools take
// without a warning, and the read-back after the restore takes the moved table for what it is; an MBR disk's
// larger target holds the image and, past it, what it held.
TEST_F(CliImageCommandsTest, RestoreVhdExtendsAGptToTheEndOfALargerDiskAndLeavesAnMbrAsItIs) {
    const std::string targetFile = *dir_ / "large-target.raw";
    // Twice the image's size, so a GPT copied unchanged would leave its backup table in the middle
    // of the disk.
    MakeBlankFile(targetFile, 2 * SourceDisk::kSize);
    {
        LoopDisk target(targetFile);
        ASSERT_EQ(RunProgram(
                      {Tool("resurgo-cli"), "restore-vhd", source_->PlainImage, "--target", target.Node(), "--verify"}),
                  0);
        std::string verify;
        // The exit status is not checked; sfdisk --verify must print "No errors detected." and no
        // mismatch warning.
        RunProgram({"sfdisk", "--verify", target.Node()}, &verify, "", true);
        EXPECT_NE(verify.find("No errors detected."), std::string::npos) << verify;
        EXPECT_EQ(verify.find("mismatch"), std::string::npos) << verify;
        std::string dump;
        RunProgram({"sfdisk", "-d", target.Node()}, &dump);
        // The backup GPT takes the last 33 sectors, so the last usable LBA is the total sector
        // count minus 34. For example, a 96 MiB target of 196608 sectors gives 196574.
        EXPECT_NE(dump.find("last-lba: " + std::to_string(2 * SourceDisk::kSize / 512 - 34) + "\n"), std::string::npos)
            << dump;
        ExpectNewestFiles(target.Node(), *dir_ / "check");
    }
    // The name is reused for the MBR case.
    fs::remove(targetFile);

    const std::string mbrFile = *dir_ / "mbr-small.raw";
    // One partition from sector 2048 to the end of a 16 MiB disk, with its first MiB of data
    // filled.
    MakeDiskFile(mbrFile, 16 * MiB, "label: dos\nstart=2048, type=83\n");
    FillRange(mbrFile, MiB, MiB, 'M');
    fs::create_directories(*dir_ / "mbr-small");
    const std::string image =
        WriteChain({Tool("resurgo-image-writer"), "--out", *dir_ / "mbr-small", "--no-listing", mbrFile});
    MakeBlankFile(targetFile, 32 * MiB);
    {
        LoopDisk target(targetFile);
        ASSERT_EQ(RunProgram({Tool("resurgo-cli"), "restore-vhd", image, "--target", target.Node()}), 0);
    }
    // An MBR is not extended: the first 16 MiB are the image, and the blank target's other 16 MiB
    // stay zero.
    EXPECT_TRUE(ReadFile(targetFile) == ReadFile(mbrFile) + std::string(16 * MiB, '\0'));
}

}  // namespace
}  // namespace disktest
