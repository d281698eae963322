/*
 * Builds the footer, the dynamic-disk header and the initial bytes of a new image. NewImageFooter
 * and NewDynamicHeader fill in fixed values. NewDynamicImageBytes then encodes both, which
 * recomputes their checksums and stores them back into the objects passed in. It places the table
 * at 1536 and a second copy of the footer right after it.
 */
#include "vhdlib/VhdImageCreation.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <ctime>

std::uint32_t BlockCountForSize(std::uint64_t size) {
    // Rounds up: a 1,048,577-byte disk needs 3 blocks of 524,288 bytes.
    return static_cast<std::uint32_t>((size + kVhdBlockSize - 1) / kVhdBlockSize);
}

std::uint32_t VhdTimeStampNow() {
    constexpr std::time_t kVhdEpoch = 946684800;  // 2000-01-01 00:00:00 UTC
    return static_cast<std::uint32_t>(std::time(nullptr) - kVhdEpoch);
}

VhdFooter NewImageFooter(std::uint64_t size, VhdDiskType type) {
    VhdFooter f;
    std::memcpy(f.Cookie.data(), "conectix", 8);
    f.Features = 0x00000002;
    f.FileFormatVersion = 0x00010000;
    f.DataOffset = type == FIXED_HARD_DISK ? kVhdNoDataOffset : kVhdHeaderOffset;
    f.TimeStamp = VhdTimeStampNow();
    std::memcpy(f.CreatorApplication.data(), "win ", 4);
    f.CreatorVersion = 0x00060001;
    f.CreatorHostOs = 0x5769326B;  // "Wi2k"
    f.OriginalSize = size;
    f.CurrentSize = size;
    f.Geometry = ComputeDiskGeometry(size);
    f.DiskType = type;
    // RAND_bytes returns 1 on success; otherwise a linear congruential sequence seeded from the
    // current time fills the id.
    if (RAND_bytes(f.UniqueId.data(), static_cast<int>(f.UniqueId.size())) != 1) {
        // Uniqueness, not secrecy, is what matters here.
        std::generate(f.UniqueId.begin(), f.UniqueId.end(), [n = std::time(nullptr)]() mutable {
            n = n * 6364136223846793005LL + 1442695040888963407LL;
            return static_cast<std::uint8_t>(n >> 33);
        });
    }
    // The version and variant bits are forced whichever source filled the id.
    f.UniqueId[6] = static_cast<std::uint8_t>((f.UniqueId[6] & 0x0F) | 0x40);  // a version 4 GUID
    f.UniqueId[8] = static_cast<std::uint8_t>((f.UniqueId[8] & 0x3F) | 0x80);
    f.CreatedMarker = 1;
    return f;
}

VhdDynamicHeader NewDynamicHeader(std::uint64_t size) {
    VhdDynamicHeader h;
    std::memcpy(h.Cookie.data(), "cxsparse", 8);
    h.DataOffset = kVhdNoDataOffset;
    h.TableOffset = kVhdTableOffset;
    h.HeaderVersion = 0x00010000;
    h.MaxTableEntries = BlockCountForSize(size);
    h.BlockSize = kVhdBlockSize;
    return h;
}

std::vector<std::uint8_t> NewDynamicImageBytes(VhdFooter& footer, VhdDynamicHeader& header,
                                               const BlockAllocationTable& table) {
    const std::vector<std::uint8_t> tableBytes = table.Encode();
    std::vector<std::uint8_t> bytes(kVhdTableOffset + tableBytes.size() + kVhdFooterSize);
    footer.Encode(bytes.data());
    header.Encode(bytes.data() + kVhdHeaderOffset);
    std::copy(tableBytes.begin(), tableBytes.end(), bytes.begin() + kVhdTableOffset);
    // The trailing copy is taken from the already encoded first 512 bytes, so both copies carry
    // the same checksum.
    std::copy_n(bytes.begin(), kVhdFooterSize, bytes.end() - kVhdFooterSize);
    return bytes;
}
