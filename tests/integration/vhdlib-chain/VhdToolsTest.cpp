// The image chain checked by independent tools: qemu-img and vhdiinfo read what CVHDFile creates, and the
// programs resurgo-image-writer and resurgo-cli give back every raw version byte for byte (by SHA-256).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "LoopDiskFixtures.h"

#include "ImageFixtures.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/PathText.h"

namespace {

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr
};

// Runs a command line made of this test's own paths and options (nothing from outside).
CommandResult Shell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        result.output.append(chunk, n);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Sha256(const std::string& path) {
    const CommandResult r = Shell("sha256sum '" + path + "'");
    return r.status == 0 ? r.output.substr(0, 64) : "sha256sum failed: " + r.output;
}

const std::string kBin = std::string(RESURGO_BINARY_DIR) + "/bin/";

// The Unique Id in the footer of an image file, as vhd-info prints it.
std::string UniqueIdOf(const std::string& image) {
    const Bytes bytes = ReadFile(image);
    std::string text;
    for (const std::uint8_t byte : VhdFooter::Decode(bytes.data() + bytes.size() - kVhdFooterSize).UniqueId) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Sets the immutable attribute on files, so that not even root can open them for writing, and clears it again
// when the guard ends.
class ImmutableFiles {
public:
    explicit ImmutableFiles(std::vector<std::string> files) : files_(std::move(files)) {
        for (const std::string& file : files_) {
            EXPECT_EQ(Shell("chattr +i '" + file + "'").status, 0) << "chattr (e2fsprogs) must work on " << file;
        }
    }
    ~ImmutableFiles() {
        for (const std::string& file : files_) {
            Shell("chattr -i '" + file + "'");
        }
    }
    ImmutableFiles(const ImmutableFiles&) = delete;
    ImmutableFiles& operator=(const ImmutableFiles&) = delete;

private:
    std::vector<std::string> files_;
};

class VhdTools : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"qemu-img", "vhdiinfo", "sha256sum"}) {
            ASSERT_EQ(Shell(std::string("command -v ") + tool).status, 0)
                << tool << " is missing: scripts/setup installs qemu-utils, libvhdi-utils and coreutils";
        }
    }
    TempDir folder;
};

}  // namespace

TEST_F(VhdTools, QemuAndLibvhdiReadADynamicImageThatCreateMade) {
    constexpr std::uint64_t kSize = 6 * kVhdBlockSize + 4096;
    Bytes disk = PatternDisk(kSize, 21);
    const std::string image = folder.File("merged.vhd");
    CVHDFile file;
    ASSERT_TRUE(file.Create(Utf8ToWide(image), kSize, false));
    std::size_t written = 0;
    // Whole blocks, then pieces out of order; the zero blocks are never written and stay unallocated.
    for (std::uint64_t at = 0; at < kSize; at += kVhdBlockSize) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize, kSize - at));
        if (std::any_of(disk.begin() + at, disk.begin() + at + count, [](std::uint8_t b) { return b != 0; })) {
            ASSERT_TRUE(file.Write(disk.data() + at, at, count, written));
        }
    }
    // A piece that starts 7 bytes into a sector of a block no whole write allocated.
    const Bytes before(disk.begin() + 3000 * 512, disk.begin() + 3000 * 512 + 7);
    OverwriteSectors(disk, 3000, 5, 22);
    std::copy(before.begin(), before.end(), disk.begin() + 3000 * 512);
    ASSERT_TRUE(file.Write(disk.data() + 3000 * 512 + 7, 3000 * 512 + 7, 5 * 512 - 7, written));
    file.Close();
    WriteFile(folder.File("disk.raw"), disk);

    const CommandResult info = Shell("qemu-img info --output=json '" + image + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("\"format\": \"vpc\""), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("\"virtual-size\": " + std::to_string(kSize)), std::string::npos) << info.output;

    const CommandResult convert =
        Shell("qemu-img convert -f vpc -O raw '" + image + "' '" + folder.File("q.raw") + "'");
    ASSERT_EQ(convert.status, 0) << convert.output;
    EXPECT_EQ(Sha256(folder.File("q.raw")), Sha256(folder.File("disk.raw")));
    const CommandResult compare =
        Shell("qemu-img compare -f vpc -F raw '" + image + "' '" + folder.File("disk.raw") + "'");
    EXPECT_EQ(compare.status, 0) << compare.output;

    const CommandResult vhdi = Shell("vhdiinfo '" + image + "'");
    ASSERT_EQ(vhdi.status, 0) << vhdi.output;
    EXPECT_NE(vhdi.output.find("Disk type\t\t: Dynamic"), std::string::npos) << vhdi.output;
    EXPECT_NE(vhdi.output.find("(" + std::to_string(kSize) + " bytes)"), std::string::npos) << vhdi.output;
}

TEST_F(VhdTools, WriterChainsComeBackThroughVhdCatForEveryCipherAndCompression) {
    constexpr std::uint64_t kSize = 8 * kVhdBlockSize + 2048;
    std::vector<Bytes> versions{PatternDisk(kSize, 31)};
    versions.push_back(versions[0]);
    OverwriteSectors(versions[1], 1024 + 10, 30, 32);
    OverwriteSectors(versions[1], 4 * 1024, 1024, 33);
    versions.push_back(versions[1]);
    OverwriteSectors(versions[2], 1024 + 25, 30, 34);  // overlaps the first increment partly, inside a block
    OverwriteSectors(versions[2], 7 * 1024 + 1020, 8, 35);
    std::string raws;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        WriteFile(folder.File("v" + std::to_string(i) + ".raw"), versions[i]);
        raws += " '" + folder.File("v" + std::to_string(i) + ".raw") + "'";
    }
    WriteFile(folder.File("password"), {'S', '3', 'c', 'r', 'e', 't', '\n'});
    const std::string passwordOption = " --password-file '" + folder.File("password") + "'";
    const std::string expected = Sha256(folder.File("v2.raw"));

    for (const char* compression : {"none", "zlib", "lz4"}) {
        for (int cipher = 0; cipher <= 5; ++cipher) {
            SCOPED_TRACE(std::string(compression) + " cipher " + std::to_string(cipher));
            const std::string out = folder.File(std::string(compression) + std::to_string(cipher));
            ASSERT_EQ(Shell("mkdir '" + out + "'").status, 0);
            const CommandResult write =
                Shell(kBin + "resurgo-image-writer --out '" + out + "' --compression " + compression + " --cipher " +
                      std::to_string(cipher) + passwordOption + raws);
            ASSERT_EQ(write.status, 0) << write.output;
            const CommandResult cat = Shell(kBin + "resurgo-cli vhd-cat '" + out + "/Disk0_2.vhd' -o '" + out +
                                            "/disk.raw'" + passwordOption);
            ASSERT_EQ(cat.status, 0) << cat.output;
            EXPECT_EQ(Sha256(out + "/disk.raw"), expected);
        }
    }

    const std::string out = folder.File("lz45");
    const CommandResult info =
        Shell("RESURGO_PASSWORD=S3cret " + kBin + "resurgo-cli vhd-info '" + out + "/Disk0_2.vhd' 2>/dev/null");
    ASSERT_EQ(info.status, 0) << info.output;
    const std::string size = std::to_string(kSize);
    // Each file's Unique Id, and the Parent Unique Id a differencing file records: its parent's.
    const std::string base = UniqueIdOf(out + "/Disk0.vhd");
    const std::string middle = UniqueIdOf(out + "/Disk0_1.vhd");
    const std::string newest = UniqueIdOf(out + "/Disk0_2.vhd");
    EXPECT_EQ(info.output, out + "/Disk0_2.vhd\tdifferencing\t" + size + "\t3\tlz4(level 1)\taes-256\t" + newest +
                               "\t" + middle + "\n" + out + "/Disk0_1.vhd\tdifferencing\t" + size +
                               "\t2\tlz4(level 1)\taes-256\t" + middle + "\t" + base + "\n" + out +
                               "/Disk0.vhd\tdynamic\t" + size + "\t6\tlz4(level 1)\taes-256\t" + base + "\t-\n");

    const CommandResult wrong = Shell("RESURGO_PASSWORD=wrong " + kBin + "resurgo-cli vhd-cat '" + out +
                                      "/Disk0_2.vhd' -o '" + out + "/x.raw' </dev/null");
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.output.find("Error : Error opening VHD. Invalid password. ._LINE_"), std::string::npos)
        << wrong.output;

    const CommandResult vhdi = Shell("vhdiinfo '" + out + "/Disk0_1.vhd'");
    EXPECT_NE(vhdi.output.find("Parent filename\t\t: D:\\BMR\\BACKUPSET\\Disk0.vhd"), std::string::npos) << vhdi.output;
    const CommandResult listing = Shell("cat '" + out + "/BACKUPSET.sbc'");
    EXPECT_NE(listing.output.find("<Larkspur>"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("<Config Encryption=\"1\"/>"), std::string::npos) << listing.output;
}

namespace {

constexpr std::uint64_t kChainSize = 8 * kVhdBlockSize + 2048;  // the disk ends 4 sectors into block 8

// Three disk versions written by resurgo-image-writer as an LZ4 chain: the middle file holds sectors 10-39 of
// block 1, the newest sectors 25-54 of block 1 and the 4 sectors of block 8 (besides others).
struct WriterChain {
    std::vector<Bytes> versions{PatternDisk(kChainSize, 51)};
    std::string folder;

    WriterChain(const TempDir& dir, const std::string& name) : folder(dir.File(name)) {
        versions.push_back(versions[0]);
        OverwriteSectors(versions[1], 1024 + 10, 30, 52);
        versions.push_back(versions[1]);
        OverwriteSectors(versions[2], 1024 + 25, 30, 53);
        OverwriteSectors(versions[2], 8 * 1024, 4, 54);
        std::string raws;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            WriteFile(dir.File(name + std::to_string(i) + ".raw"), versions[i]);
            raws += " '" + dir.File(name + std::to_string(i) + ".raw") + "'";
        }
        std::filesystem::create_directory(folder);
        const CommandResult write =
            Shell(kBin + "resurgo-image-writer --out '" + folder + "' --compression lz4 --cipher 0" + raws);
        EXPECT_EQ(write.status, 0) << write.output;
    }
    std::string File(const std::string& name) const { return folder + "/" + name; }
};

}  // namespace

// A block whose LZ4 payload was overwritten, and a newest file cut inside its last block: every command that
// reads the chain fails naming the block; --salvage writes it as zeros, lists it and exits 3.
TEST_F(VhdTools, DamagedChainsFailEveryCommandAndSalvageListsTheBlocks) {
    disktest::RequireTools({"losetup"});
    ASSERT_FALSE(HasFatalFailure());
    struct Damage {
        const char* name;  // also the chain's folder
        std::function<void(const WriterChain&)> apply;
        std::string text;          // the message after the chain's folder
        std::uint64_t zeroedFrom;  // the disk bytes salvage writes as zeros
        std::uint64_t zeroedLength;
    };
    const Damage damages[] = {
        {"payload-overwritten",
         [](const WriterChain& c) {
             PatchBytes(c.File("Disk0_1.vhd"), StoredBlockOffset(c.File("Disk0_1.vhd"), 1) + 4, Bytes(64, 0xEE));
         },
         "/Disk0_1.vhd does not decompress.", (1024 + 10) * 512, 15 * 512},
        {"newest-truncated",
         [](const WriterChain& c) {
             const std::string newest = c.File("Disk0_2.vhd");
             const Bytes bytes = ReadFile(newest);
             Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(StoredBlockOffset(newest, 8) + 2));
             cut.insert(cut.end(), bytes.end() - kVhdFooterSize, bytes.end());  // the footer kept behind the cut
             WriteFile(newest, cut);
         },
         "/Disk0_2.vhd lies past the end of the file.", 8 * kVhdBlockSize, 2048},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const WriterChain chain(folder, damage.name);
        damage.apply(chain);
        const std::string newest = chain.File("Disk0_2.vhd");
        const std::string text =
            "Block " + std::to_string(damage.zeroedFrom / kVhdBlockSize) + " of " + chain.folder + damage.text;
        const std::string targetFile = chain.File("target.raw");
        disktest::MakeBlankFile(targetFile, kChainSize);
        disktest::LoopDisk target(targetFile);

        // Each command fails naming the block, and leaves no half-written output that could pass for a whole one.
        struct Command {
            const char* name;
            std::string arguments;
            std::vector<std::string> outputs;
        };
        const Command commands[] = {
            {"vhd-cat", "vhd-cat '" + newest + "' -o '" + chain.File("cat.raw") + "'", {chain.File("cat.raw")}},
            {"merge-vhd", "merge-vhd '" + newest + "' '" + chain.File("merged.vhd") + "'", {chain.File("merged.vhd")}},
            {"export-vmdk",
             "export-vmdk '" + newest + "' '" + chain.File("export.vmdk") + "'",
             {chain.File("export.vmdk"), chain.File("export-flat.vmdk")}},
            {"restore-vhd", "restore-vhd '" + newest + "' --target " + target.Node(), {}},
        };
        for (const Command& command : commands) {
            SCOPED_TRACE(command.name);
            const CommandResult run = Shell(kBin + "resurgo-cli " + command.arguments);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
            for (const std::string& output : command.outputs) {
                EXPECT_FALSE(std::filesystem::exists(output)) << output << " was left behind";
            }
        }

        Bytes expected = chain.versions[2];
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(damage.zeroedFrom), damage.zeroedLength, 0);
        const CommandResult cat =
            Shell(kBin + "resurgo-cli vhd-cat '" + newest + "' -o '" + chain.File("salvaged.raw") + "' --salvage");
        EXPECT_EQ(cat.status, 3) << cat.output;
        EXPECT_NE(cat.output.find(text + "\n1 damaged block was written as zeros."), std::string::npos) << cat.output;
        EXPECT_TRUE(ReadFile(chain.File("salvaged.raw")) == expected);

        const CommandResult restore =
            Shell(kBin + "resurgo-cli restore-vhd '" + newest + "' --target " + target.Node() + " --salvage");
        EXPECT_EQ(restore.status, 3) << restore.output;
        EXPECT_NE(restore.output.find(text + "\n"), std::string::npos) << restore.output;
        EXPECT_TRUE(ReadFile(targetFile) == expected);
    }
}

// Every file of the chain is opened read-only: made immutable, which refuses even root a writable open, the
// chain still converts and reads.
TEST_F(VhdTools, EveryCommandOpensTheChainReadOnly) {
    const WriterChain chain(folder, "chain");
    const std::string newest = chain.File("Disk0_2.vhd");
    const ImmutableFiles immutable({chain.File("Disk0.vhd"), chain.File("Disk0_1.vhd"), newest});
    for (const std::string& command :
         {"vhd-info '" + newest + "'", "vhd-cat '" + newest + "' -o '" + folder.File("cat.raw") + "'",
          "merge-vhd '" + newest + "' '" + folder.File("merged.vhd") + "'",
          "export-vmdk '" + newest + "' '" + folder.File("export.vmdk") + "'"}) {
        const CommandResult run = Shell(kBin + "resurgo-cli " + command);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
    }
    EXPECT_TRUE(ReadFile(folder.File("cat.raw")) == chain.versions[2]);
}
