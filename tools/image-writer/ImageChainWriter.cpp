/*
 * Turns a sequence of raw disk versions into a VHD chain: a full image of the first version, then
 * one differencing image for each later version, made against the image before it. A fixed image
 * is the raw bytes, encrypted block by block when a cipher is set, followed by a footer. Dynamic
 * and differencing images share WriteDynamicImage. It asks a BlockSource callback for each block's
 * sector bitmap and bytes, encodes the stored blocks and lays them out after the table and parent
 * locator. Images must be written in chain order, because each differencing image reads its
 * parent's footer from disk.
 */
#include "image-writer/ImageChainWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "vhdlib/BlockAllocationTable.h"
#include "vhdlib/FileIo.h"
#include "vhdlib/ImagePassword.h"
#include "vhdlib/PathText.h"
#include "vhdlib/VhdImageCreation.h"

namespace {

class FileHandle {
public:
    // Files are created with mode 0644 and closed on exec; a failed open throws with the path and
    // the errno text.
    FileHandle(const std::string& path, int flags) : path_(path), fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
        if (fd_ < 0) {
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        }
    }
    ~FileHandle() { ::close(fd_); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }
    std::uint64_t Size() const {
        struct stat st {};
        ::fstat(fd_, &st);
        return static_cast<std::uint64_t>(st.st_size);
    }
    // Reads the block at `index`; the part past the end of the file is zeros.
    void ReadBlock(std::uint32_t index, std::uint8_t* block) const {
        const ssize_t got = ReadAt(fd_, block, kVhdBlockSize, std::uint64_t{index} * kVhdBlockSize);
        if (got < 0) {
            throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
        }
        // Clearing from got onward also wipes bytes left in the buffer by the previous block read
        // into it.
        std::memset(block + got, 0, kVhdBlockSize - static_cast<std::size_t>(got));
    }
    void Write(const void* data, std::size_t length, std::uint64_t offset) const {
        if (!WriteAt(fd_, data, length, offset)) {
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        }
    }

private:
    std::string path_;
    int fd_;
};

std::uint64_t RawDiskSize(const FileHandle& raw, const std::string& path) {
    const std::uint64_t size = raw.Size();
    // The image sizes derived later assume whole sectors, so an empty or ragged file is refused
    // before any image is created.
    if (size == 0 || size % kVhdSectorSize != 0) {
        throw std::runtime_error(path + ": a raw disk must hold a whole, non-zero number of 512-byte sectors");
    }
    return size;
}

void ApplyEncoding(VhdFooter& footer, const BlockEncoding& encoding) {
    footer.CompressionLevel = encoding.CompressionLevel;
    // The compression kind is recorded only when a level is set, so level 0 always gives kind 0.
    footer.CompressionKind = encoding.CompressionLevel != 0 ? encoding.CompressionKind : 0;
    footer.CipherType = encoding.CipherType;
    if (encoding.CipherType != VhdCipherNone) {
        // The digest is set only for encrypted images; otherwise PasswordDigest stays as
        // NewImageFooter produced it.
        footer.PasswordDigest = ImagePasswordDigest(encoding.Password);
    }
}

// What a dynamic or differencing image stores for one block: its sector bitmap and the block's bytes; false
// when the block is not stored.
using BlockSource = std::function<bool(std::uint32_t block, std::uint8_t* bitmap, std::uint8_t* data)>;

// What a differencing image records of its parent: the name written into the header and the
// locator, and the parent's decoded footer, whose UniqueId and TimeStamp go into the header.
struct ParentReference {
    std::u16string Name;
    VhdFooter Footer;
};

// Writes header, table, parent locator, the stored blocks in block order and both footers.
void WriteDynamicImage(const std::string& imagePath, std::uint64_t size, const ImageWriterOptions& options,
                       const ParentReference* parent, const BlockSource& source) {
    // Layout: the footer copy, header and table from offset 0, then the parent locator data, then
    // each stored block as its bitmap followed by its encoded bytes, then the trailing footer.
    // next always holds the first free offset.
    VhdFooter footer = NewImageFooter(size, parent ? DIFFERENCING_HARD_DISK : DYNAMIC_HARD_DISK);
    ApplyEncoding(footer, options.Encoding);
    VhdDynamicHeader header = NewDynamicHeader(size);
    BlockAllocationTable table(header.MaxTableEntries);
    std::uint64_t next = kVhdTableOffset + table.TableBytes();

    std::vector<std::uint8_t> locatorData;
    if (parent) {
        header.ParentUniqueId = parent->Footer.UniqueId;
        header.ParentTimeStamp = parent->Footer.TimeStamp;
        header.SetParentName(parent->Name);
        locatorData = Utf16LeBytes(parent->Name);
        VhdParentLocator& locator = header.ParentLocators[0];
        std::memcpy(locator.PlatformCode.data(), "W2ku", 4);
        locator.PlatformDataLength = static_cast<std::uint32_t>(locatorData.size());
        // Locator space is rounded up to whole sectors; for example, a name of 70 bytes takes 512,
        // and the data is zero-padded to that length below.
        locator.PlatformDataSpace =
            static_cast<std::uint32_t>((locatorData.size() + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize);
        locator.PlatformDataOffset = next;
        locatorData.resize(locator.PlatformDataSpace, 0);
        next += locator.PlatformDataSpace;
    }

    // O_TRUNC drops any earlier image at this path, so a rerun starts from an empty file.
    FileHandle image(imagePath, O_RDWR | O_CREAT | O_TRUNC);
    if (!locatorData.empty()) {
        image.Write(locatorData.data(), locatorData.size(), header.ParentLocators[0].PlatformDataOffset);
    }
    StoredBlockEncoder encoder(options.Encoding);
    std::vector<std::uint8_t> bitmap(kVhdBitmapSize);
    std::vector<std::uint8_t> data(kVhdBlockSize);
    for (std::uint32_t block = 0; block < header.MaxTableEntries; ++block) {
        // Each call to the source starts from a cleared bitmap and sets only the sectors it
        // stores.
        std::fill(bitmap.begin(), bitmap.end(), 0);
        if (!source(block, bitmap.data(), data.data())) {
            continue;
        }
        const std::vector<std::uint8_t> stored = encoder.Encode(data.data());
        // The table entry is the sector number of the block's bitmap, which comes before its data.
        table.SetEntry(block, static_cast<std::uint32_t>(next / kVhdSectorSize));
        image.Write(bitmap.data(), bitmap.size(), next);
        image.Write(stored.data(), stored.size(), next + kVhdBitmapSize);
        next += kVhdBitmapSize + stored.size();
    }
    // The metadata is written last because the table entries are only known after every block is
    // placed. Its leading footer bytes are also written again at next as the trailing footer.
    std::vector<std::uint8_t> metadata = NewDynamicImageBytes(footer, header, table);
    image.Write(metadata.data(), kVhdTableOffset + table.TableBytes(), 0);
    image.Write(metadata.data(), kVhdFooterSize, next);
}

ParentReference ReferenceTo(const std::string& parentImage, const std::string& folder) {
    const FileHandle parent(parentImage, O_RDONLY);
    std::uint8_t bytes[kVhdFooterSize];
    // The footer is read from the last kVhdFooterSize bytes of the parent image.
    if (ReadAt(parent.fd(), bytes, sizeof bytes, parent.Size() - kVhdFooterSize) != sizeof bytes) {
        throw std::runtime_error("cannot read the footer of " + parentImage);
    }
    ParentReference reference{{}, VhdFooter::Decode(bytes)};
    std::string name;
    // Without a folder, the parent is named by its absolute path, or as given when realpath fails.
    // With a folder, the name is that folder plus the parent's file name, joined by a backslash;
    // for example, folder F and parent /x/Disk0.vhd give F\Disk0.vhd.
    if (folder.empty()) {
        char resolved[PATH_MAX];
        name = ::realpath(parentImage.c_str(), resolved) ? resolved : parentImage;
    } else {
        const std::size_t cut = parentImage.rfind('/');
        name = folder + (folder.back() == '\\' ? "" : "\\") +
               (cut == std::string::npos ? parentImage : parentImage.substr(cut + 1));
    }
    // The UTF-8 name goes through wide characters into UTF-16 for the header and the locator.
    reference.Name = ToUtf16(Utf8ToWide(name));
    return reference;
}

}  // namespace

void WriteFullImage(const std::string& rawPath, const std::string& imagePath, const ImageWriterOptions& options) {
    const FileHandle raw(rawPath, O_RDONLY);
    const std::uint64_t size = RawDiskSize(raw, rawPath);
    if (!options.FixedBase) {
        WriteDynamicImage(imagePath, size, options, nullptr,
                          [&raw](std::uint32_t block, std::uint8_t* bitmap, std::uint8_t* data) {
                              raw.ReadBlock(block, data);
                              // An all-zero block is left unstored, so it reads as zeros; a stored
                              // block marks all of its sectors as present.
                              if (std::all_of(data, data + kVhdBlockSize, [](std::uint8_t b) { return b == 0; })) {
                                  return false;
                              }
                              std::memset(bitmap, 0xFF, kVhdBitmapSize);
                              return true;
                          });
        return;
    }
    // Compression is refused only for fixed images; dynamic images pass it on to
    // StoredBlockEncoder.
    if (options.Encoding.CompressionLevel != 0) {
        throw std::runtime_error("a fixed image stores no blocks and cannot be compressed");
    }
    // A fixed image holds the disk's bytes from offset 0 (encrypted block by block when a cipher is set), then
    // the footer.
    VhdFooter footer = NewImageFooter(size, FIXED_HARD_DISK);
    ApplyEncoding(footer, options.Encoding);
    ImageBlockEncryptor encryptor(options.Encoding.CipherType, options.Encoding.Password);
    const FileHandle image(imagePath, O_RDWR | O_CREAT | O_TRUNC);
    std::vector<std::uint8_t> data(kVhdBlockSize);
    for (std::uint32_t block = 0; block < BlockCountForSize(size); ++block) {
        raw.ReadBlock(block, data.data());
        const std::uint64_t at = std::uint64_t{block} * kVhdBlockSize;
        // The last block is cut to the disk size; for example, a disk of 1.5 blocks writes one
        // full block and then half a block. The footer then goes right after the data, at offset
        // size.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kVhdBlockSize, size - at));
        encryptor.Encrypt(data.data(), count);
        image.Write(data.data(), count, at);
    }
    std::uint8_t bytes[kVhdFooterSize];
    footer.Encode(bytes);
    image.Write(bytes, sizeof bytes, size);
}

void WriteDifferencingImage(const std::string& previousRaw, const std::string& currentRaw,
                            const std::string& parentImage, const std::string& imagePath,
                            const ImageWriterOptions& options) {
    const FileHandle previous(previousRaw, O_RDONLY);
    const FileHandle current(currentRaw, O_RDONLY);
    const std::uint64_t size = RawDiskSize(current, currentRaw);
    // Both versions must have the same size, since blocks are compared at equal offsets and the
    // child image takes that size.
    if (RawDiskSize(previous, previousRaw) != size) {
        throw std::runtime_error(previousRaw + " and " + currentRaw + " differ in size");
    }
    // The parent footer is read from disk here, so parentImage must already be written.
    const ParentReference parent = ReferenceTo(parentImage, options.ParentFolder);
    std::vector<std::uint8_t> before(kVhdBlockSize);
    WriteDynamicImage(
        imagePath, size, options, &parent, [&](std::uint32_t block, std::uint8_t* bitmap, std::uint8_t* data) {
            previous.ReadBlock(block, before.data());
            current.ReadBlock(block, data);
            bool changed = false;
            for (std::uint32_t s = 0; s < kVhdSectorsPerBlock; ++s) {
                std::uint8_t* sector = data + std::size_t{s} * kVhdSectorSize;
                if (std::memcmp(sector, before.data() + std::size_t{s} * kVhdSectorSize, kVhdSectorSize) != 0) {
                    // Bits are set from the high bit down; for example, sector 10 sets mask 0x20
                    // in byte 1. Unchanged sectors are zeroed in the stored data. A block with no
                    // changed sector is not stored, so reads there fall through to the parent.
                    bitmap[s / 8] = static_cast<std::uint8_t>(bitmap[s / 8] | (0x80u >> (s % 8)));
                    changed = true;
                } else {
                    std::memset(sector, 0, kVhdSectorSize);
                }
            }
            return changed;
        });
}

std::vector<std::string> ChainImagePaths(std::size_t versions, const std::string& folder, int diskIndex) {
    const std::string base = folder + "/Disk" + std::to_string(diskIndex);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < versions; ++i) {
        // Example: 3 versions of disk 0 in folder F give F/Disk0.vhd, F/Disk0_1.vhd and
        // F/Disk0_2.vhd.
        paths.push_back(i == 0 ? base + ".vhd" : base + "_" + std::to_string(i) + ".vhd");
    }
    return paths;
}

std::vector<std::string> WriteImageChain(const std::vector<std::string>& rawVersions, const std::string& folder,
                                         int diskIndex, const ImageWriterOptions& options) {
    if (rawVersions.empty()) {
        throw std::runtime_error("no raw disk version given");
    }
    const std::vector<std::string> images = ChainImagePaths(rawVersions.size(), folder, diskIndex);
    // Each differencing image compares raw version i with version i - 1 and names image i - 1 as
    // its parent, so the loop must run in order.
    WriteFullImage(rawVersions[0], images[0], options);
    for (std::size_t i = 1; i < rawVersions.size(); ++i) {
        WriteDifferencingImage(rawVersions[i - 1], rawVersions[i], images[i - 1], images[i], options);
    }
    return images;
}
