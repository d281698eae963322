/*
 * Converts the 512-byte footer between big-endian bytes and the host-order struct. Decode reads
 * each field at its fixed offset and keeps the stored checksum and the reserved tail as read.
 * Encode writes the fields back and then recomputes the checksum over the written bytes. An
 * unchanged footer whose stored checksum was correct therefore re-encodes to the same bytes.
 */
#include "vhdlib/VhdFooter.h"

#include <algorithm>
#include <cstring>

#include "vhdlib/BigEndian.h"
#include "vhdlib/VhdChecksum.h"

namespace {
constexpr char kFooterCookie[] = "conectix";
}

VhdFooter VhdFooter::Decode(const std::uint8_t* b) {
    VhdFooter f;
    std::copy_n(b, 8, f.Cookie.begin());
    f.Features = LoadBe32(b + 8);
    f.FileFormatVersion = LoadBe32(b + 12);
    f.DataOffset = LoadBe64(b + 16);
    f.TimeStamp = LoadBe32(b + 24);
    std::copy_n(b + 28, 4, f.CreatorApplication.begin());
    f.CreatorVersion = LoadBe32(b + 32);
    f.CreatorHostOs = LoadBe32(b + 36);
    f.OriginalSize = LoadBe64(b + 40);
    f.CurrentSize = LoadBe64(b + 48);
    f.Geometry.Cylinders = LoadBe16(b + 56);
    // Heads and sectors per track are single bytes at 58 and 59; only the cylinder count is a
    // 16-bit big-endian value.
    f.Geometry.Heads = b[58];
    f.Geometry.SectorsPerTrack = b[59];
    f.DiskType = LoadBe32(b + 60);
    f.Checksum = LoadBe32(b + kChecksumOffset);
    std::copy_n(b + 68, 16, f.UniqueId.begin());
    // Bytes 84 to 104 are single-byte values and the 16-byte digest, copied without any byte-order
    // conversion.
    f.SavedState = b[84];
    f.CompressionLevel = b[85];
    f.CipherType = b[86];
    std::copy_n(b + 87, 16, f.PasswordDigest.begin());
    f.CreatedMarker = b[103];
    f.CompressionKind = b[104];
    std::copy_n(b + kReservedOffset, f.Reserved.size(), f.Reserved.begin());
    return f;
}

void VhdFooter::Encode(std::uint8_t* b) {
    std::copy(Cookie.begin(), Cookie.end(), b);
    StoreBe32(b + 8, Features);
    StoreBe32(b + 12, FileFormatVersion);
    StoreBe64(b + 16, DataOffset);
    StoreBe32(b + 24, TimeStamp);
    std::copy(CreatorApplication.begin(), CreatorApplication.end(), b + 28);
    StoreBe32(b + 32, CreatorVersion);
    StoreBe32(b + 36, CreatorHostOs);
    StoreBe64(b + 40, OriginalSize);
    StoreBe64(b + 48, CurrentSize);
    StoreBe16(b + 56, Geometry.Cylinders);
    b[58] = Geometry.Heads;
    b[59] = Geometry.SectorsPerTrack;
    StoreBe32(b + 60, DiskType);
    std::copy(UniqueId.begin(), UniqueId.end(), b + 68);
    b[84] = SavedState;
    b[85] = CompressionLevel;
    b[86] = CipherType;
    std::copy(PasswordDigest.begin(), PasswordDigest.end(), b + 87);
    b[103] = CreatedMarker;
    b[104] = CompressionKind;
    std::copy(Reserved.begin(), Reserved.end(), b + kReservedOffset);
    Checksum = VhdChecksum(b, kVhdFooterSize, kChecksumOffset);
    StoreBe32(b + kChecksumOffset, Checksum);
}

bool VhdFooter::HasCookie() const {
    // All eight bytes are compared, so the check does not depend on the trailing zero of the
    // string constant.
    return std::memcmp(Cookie.data(), kFooterCookie, Cookie.size()) == 0;
}
