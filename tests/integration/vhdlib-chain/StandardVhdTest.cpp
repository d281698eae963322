// VHDs made by other tools: qemu-img writes dynamic images of 2 MiB blocks and fixed images; differencing
// children (qemu-img cannot make them) are written here as hypervisors do, with "W2ru"/"W2ku" parent locators.
// resurgo-cli gives their disks back byte for byte, and refuses damaged ones naming the fault.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "LoopDiskFixtures.h"

#include "ImageFixtures.h"
#include "vhdlib/BigEndian.h"

namespace {

constexpr std::uint32_t kStoredBlockSize = 2u << 20;
// 300 cylinders, 4 heads, 17 sectors per track: a size qemu-img keeps as it is. The disk ends inside its fifth
// 2 MiB block.
constexpr std::uint64_t kDiskSize = 300ull * 4 * 17 * 512;
constexpr std::uint32_t kSectorsPerStoredBlock = kStoredBlockSize / kVhdSectorSize;

int RunCli(const std::vector<std::string>& arguments, std::string& output) {
    std::vector<std::string> argv{disktest::Tool("resurgo-cli")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return disktest::RunProgram(argv, &output, "", true);
}

// A differencing child of 2 MiB blocks as a hypervisor writes it: footer copy, header, table, one parent locator,
// the stored blocks (bitmap of one sector, then the data) and the footer. `sectors` maps a stored block to the
// disk sectors the child holds there, given as (first, count) runs; the data of sectors it does not hold is
// filled with 0xAB, which must never show through.
struct StandardChild {
    std::u16string parentName;
    const char* locatorCode = "W2ru";  // nullptr: no locator
    std::u16string locatorPath;
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> sectors;

    void Write(const std::string& path, const std::string& parent, const Bytes& disk) const {
        const Bytes parentBytes = ReadFile(parent);
        const VhdFooter parentFooter = VhdFooter::Decode(parentBytes.data() + parentBytes.size() - kVhdFooterSize);
        VhdFooter footer;
        std::memcpy(footer.Cookie.data(), "conectix", 8);
        footer.Features = 2;
        footer.FileFormatVersion = 0x00010000;
        footer.DataOffset = kVhdHeaderOffset;
        std::memcpy(footer.CreatorApplication.data(), "vpc ", 4);
        footer.OriginalSize = footer.CurrentSize = disk.size();
        footer.DiskType = DIFFERENCING_HARD_DISK;
        footer.UniqueId.fill(0x42);

        VhdDynamicHeader header;
        std::memcpy(header.Cookie.data(), "cxsparse", 8);
        header.DataOffset = kVhdNoDataOffset;
        header.TableOffset = kVhdTableOffset;
        header.HeaderVersion = 0x00010000;
        header.MaxTableEntries = static_cast<std::uint32_t>((disk.size() + kStoredBlockSize - 1) / kStoredBlockSize);
        header.BlockSize = kStoredBlockSize;
        header.ParentUniqueId = parentFooter.UniqueId;
        header.SetParentName(parentName);

        Bytes file(kVhdTableOffset + 512, 0);
        Bytes table(512, 0xFF);
        if (locatorCode != nullptr) {
            VhdParentLocator& locator = header.ParentLocators[0];
            std::memcpy(locator.PlatformCode.data(), locatorCode, 4);
            locator.PlatformDataSpace = 512;
            locator.PlatformDataLength = static_cast<std::uint32_t>(locatorPath.size() * 2);
            locator.PlatformDataOffset = file.size();
            for (const char16_t unit : locatorPath) {
                file.push_back(static_cast<std::uint8_t>(unit & 0xFF));
                file.push_back(static_cast<std::uint8_t>(unit >> 8));
            }
            file.resize(file.size() + 512 - locatorPath.size() * 2, 0);
        }
        for (const auto& [block, runs] : sectors) {
            StoreBe32(table.data() + 4 * block, static_cast<std::uint32_t>(file.size() / kVhdSectorSize));
            Bytes bitmap(512, 0);
            Bytes data(kStoredBlockSize, 0xAB);
            const std::uint64_t first = std::uint64_t{block} * kSectorsPerStoredBlock;
            for (const auto& [start, count] : runs) {
                for (std::uint64_t s = start; s < start + count; ++s) {
                    bitmap[(s - first) / 8] |= static_cast<std::uint8_t>(0x80 >> (s - first) % 8);
                    std::memcpy(data.data() + (s - first) * kVhdSectorSize, disk.data() + s * kVhdSectorSize,
                                kVhdSectorSize);
                }
            }
            file.insert(file.end(), bitmap.begin(), bitmap.end());
            file.insert(file.end(), data.begin(), data.end());
        }
        std::uint8_t footerBytes[kVhdFooterSize];
        footer.Encode(footerBytes);
        header.Encode(file.data() + kVhdHeaderOffset);
        std::copy(footerBytes, footerBytes + kVhdFooterSize, file.begin());
        std::copy(table.begin(), table.end(), file.begin() + kVhdTableOffset);
        file.insert(file.end(), footerBytes, footerBytes + kVhdFooterSize);
        WriteFile(path, file);
    }
};

class StandardVhd : public ::testing::Test {
protected:
    void SetUp() override {
        disktest::RequireTools({"qemu-img", "losetup"});
        ASSERT_FALSE(HasFatalFailure());
        WriteFile(raw, disk);
    }

    // The raw disk converted by qemu-img into `image` (subformat "dynamic" or "fixed").
    void Convert(const std::string& subformat, const std::string& image) {
        std::string output;
        ASSERT_EQ(disktest::RunProgram(
                      {"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=" + subformat, raw, image},
                      &output, "", true),
                  0)
            << output;
    }

    TempDir folder;
    const Bytes disk = PatternDisk(kDiskSize, 61);
    const std::string raw = folder.File("disk.raw");
};

}  // namespace

TEST_F(StandardVhd, QemuImagesComeBackByteForByteThroughVhdCatAndRestoreVhd) {
    for (const std::string subformat : {"dynamic", "fixed"}) {
        SCOPED_TRACE(subformat);
        const std::string image = folder.File(subformat + ".vhd");
        Convert(subformat, image);
        std::string output;
        ASSERT_EQ(RunCli({"vhd-cat", image, "-o", folder.File(subformat + ".raw")}, output), 0) << output;
        EXPECT_TRUE(ReadFile(folder.File(subformat + ".raw")) == disk);

        const std::string targetFile = folder.File(subformat + "-target.raw");
        WriteFile(targetFile, Bytes(kDiskSize, 0x5A));  // so that a block left unwritten shows
        {
            disktest::LoopDisk target(targetFile);
            ASSERT_EQ(RunCli({"restore-vhd", image, "--target", target.Node()}, output), 0) << output;
        }
        EXPECT_TRUE(ReadFile(targetFile) == disk);
    }
}

// Each sector comes from the child when its bitmap bit is set, else from the qemu-made parent, whichever folder
// the parent is found in: by the relative locator, or by the absolute one's file name in the child's folder.
TEST_F(StandardVhd, DifferencingChildOverAQemuParentReadsAsTheMergedDisk) {
    Bytes expected = disk;
    OverwriteSectors(expected, kSectorsPerStoredBlock + 10, 30, 62);           // inside the first 512 KiB
    OverwriteSectors(expected, kSectorsPerStoredBlock + 3 * 1024 - 4, 8, 63);  // across two 512 KiB parts
    OverwriteSectors(expected, 4 * kSectorsPerStoredBlock, kDiskSize / 512 - 4 * kSectorsPerStoredBlock, 64);
    StandardChild child;
    child.sectors = {{1, {{kSectorsPerStoredBlock + 10, 30}, {kSectorsPerStoredBlock + 3 * 1024 - 4, 8}}},
                     {4, {{4 * kSectorsPerStoredBlock, kDiskSize / 512 - 4 * kSectorsPerStoredBlock}}}};
    struct Case {
        const char* name;
        std::u16string parentName;
        const char* locatorCode;
        std::u16string locatorPath;
        std::string parentFolder;  // relative to the child's folder
    };
    const Case cases[] = {
        {"W2ru", u"C:\\VMs\\base\\parent.vhd", "W2ru", u".\\..\\base\\parent.vhd", "../base/"},
        {"W2ku", u"", "W2ku", u"C:\\VMs\\parent.vhd", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string childFolder = folder.File(std::string(c.name) + "/inc/");
        std::filesystem::create_directories(childFolder + c.parentFolder);
        const std::string parent = childFolder + c.parentFolder + "parent.vhd";
        Convert("dynamic", parent);
        child.parentName = c.parentName;
        child.locatorCode = c.locatorCode;
        child.locatorPath = c.locatorPath;
        child.Write(childFolder + "child.vhd", parent, expected);

        std::string output;
        ASSERT_EQ(RunCli({"vhd-cat", childFolder + "child.vhd", "-o", childFolder + "merged.raw"}, output), 0)
            << output;
        EXPECT_TRUE(ReadFile(childFolder + "merged.raw") == expected);
    }
}

// A damaged image fails with exit 1 and a message naming the fault; nothing is written as zeros.
TEST_F(StandardVhd, DamagedStandardImagesAreRefusedNamingTheFault) {
    struct Damage {
        const char* name;
        std::function<void(const std::string& image)> apply;
        std::string text;
    };
    const Damage damages[] = {
        {"table entry beyond the file",
         [](const std::string& image) {
             PatchBytes(image, kVhdTableOffset + 4, {0x00, 0x10, 0x00, 0x00});
         },
         "Block 4 of $ lies past the end of the file."},
        {"block size of 3 MiB",
         [](const std::string& image) { EditHeader(image, [](VhdDynamicHeader& h) { h.BlockSize = 3u << 20; }); },
         "Block size 3145728 is not supported (a power of two from 524288 to 268435456 bytes)"},
        {"block size of 4 KiB",
         [](const std::string& image) { EditHeader(image, [](VhdDynamicHeader& h) { h.BlockSize = 4096; }); },
         "Block size 4096 is not supported"},
        {"differencing image without parent",
         [this](const std::string& image) {
             StandardChild child;
             child.locatorCode = nullptr;
             child.Write(image, image, disk);  // over the qemu image it replaces
         },
         "$ is a differencing image that names no parent."},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const std::string image = folder.File(std::string(damage.name) + ".vhd");
        Convert("dynamic", image);
        damage.apply(image);
        std::string text = damage.text;
        if (const std::size_t at = text.find('$'); at != std::string::npos) {
            text.replace(at, 1, image);
        }
        std::string output;
        const std::string out = folder.File("out.raw");
        EXPECT_EQ(RunCli({"vhd-cat", image, "-o", out}, output), 1) << output;
        EXPECT_NE(output.find(text), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(out)) << "vhd-cat left its output behind";
    }
}
