/*
 * Reads the backup-set listing XML, from a file or from text, into CBackupSetInfo through one
 * shared reader. The reader takes the encryption flag from the Config element and copies it, with
 * the set's folder name, into the recovery context. It then walks the disks and their partitions.
 * Numbers are parsed leniently and names are trimmed, so malformed attributes give zeros or cut
 * text instead of failing. Only the text form clears earlier results and collects disks.
 */
#include "vhdlib/CBackupSetInfo.h"

#include <tinyxml2.h>

#include <cctype>
#include <limits>

#include "app/RecoveryContext.h"
#include "logging/LoggingFacade.h"
#include "vhdlib/PathText.h"

namespace {

constexpr std::size_t kMaxNameLength = 260;

// Decimal text as the listing's numbers are read: leading blanks and a sign accepted, digits up to the first
// other character, 0 without digits; values beyond the type saturate.
template <typename Signed>
Signed ParseDecimal(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // For int32, kMax is 2147483647; the value is held at kMax + 1, so a long digit run cannot
    // overflow the unsigned accumulator.
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<Signed>::max());
    unsigned long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > kMax + 1) {
            value = kMax + 1;
        }
    }
    if (negative) {
        // The bound kMax + 1 lets "-2147483648" give the exact minimum. "99999999999" gives the
        // maximum, "  +12abc" gives 12, and a missing attribute gives 0.
        return value > kMax ? std::numeric_limits<Signed>::min() : -static_cast<Signed>(value);
    }
    return value > kMax ? std::numeric_limits<Signed>::max() : static_cast<Signed>(value);
}

std::uint64_t Number64(const tinyxml2::XMLElement& element, const char* name) {
    // The text is read as a signed 64-bit number and then converted to unsigned.
    return static_cast<std::uint64_t>(ParseDecimal<std::int64_t>(element.Attribute(name)));
}

std::int32_t Number32(const tinyxml2::XMLElement& element, const char* name) {
    return ParseDecimal<std::int32_t>(element.Attribute(name));
}

std::string Text(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = element.Attribute(name);
    // A missing attribute reads as an empty string.
    return value != nullptr ? value : "";
}

std::wstring Name(const tinyxml2::XMLElement& element, const char* name) {
    std::wstring text = Utf8ToWide(Text(element, name));
    // The limit counts wide characters after UTF-8 conversion.
    if (text.size() > kMaxNameLength) {
        text.resize(kMaxNameLength);
    }
    return text;
}

PartitionListing ReadPartition(const tinyxml2::XMLElement& element) {
    PartitionListing partition;
    partition.FullDirName = Name(element, "FullDirName");
    partition.PartitionName = Name(element, "PartitionName");
    partition.StartingOffset = Number64(element, "StartingOffset");
    partition.VolumeLength = Number64(element, "VolumeLength");
    partition.AssociatedDisk = Number32(element, "AssociatedDisk");
    // A listing without UsedSpace leaves it 0.
    partition.UsedSpace = element.Attribute("UsedSpace") != nullptr ? Number64(element, "UsedSpace") : 0;
    return partition;
}

DiskListing ReadDisk(const tinyxml2::XMLElement& element) {
    LOG_SCOPE("CBackupSetInfo::ReadListingXml");
    DiskListing disk;
    disk.DiskIndex = Number32(element, "DiskIndex");
    disk.VolumeLength = Number64(element, "VolumeLength");
    disk.UsedStorageSpace = Number64(element, "UsedStorageSpace");
    LogInfo("Parsing Disk");
    LogInfo("DiskIndex :", Text(element, "DiskIndex"));
    LogInfo("DiskIndex :", disk.DiskIndex);
    LogInfo("Volume :", Text(element, "VolumeLength"));
    LogInfo("Volume Act:", disk.VolumeLength);
    LogInfo("Used Size :", Text(element, "UsedStorageSpace"));
    LogInfo("Used Size Act:", disk.UsedStorageSpace);
    return disk;
}

bool ReadDocument(CBackupSetInfo& listing, const tinyxml2::XMLDocument& document, bool textForm) {
    LOG_SCOPE("CBackupSetInfo::ReadListingXml");
    const tinyxml2::XMLElement* root = document.FirstChildElement("Larkspur");
    // A missing or empty root fails the read; a root with only a Config element still succeeds.
    if (root == nullptr || root->NoChildren()) {
        return false;
    }
    RecoveryContext& context = TheRecoveryContext();
    if (const tinyxml2::XMLElement* config = root->FirstChildElement("Config")) {
        const std::string encryption = Text(*config, "Encryption");
        // Any text other than "0", including a missing Encryption attribute, counts as encrypted.
        // A missing Config element leaves Encrypted unchanged.
        listing.Encrypted = encryption != "0" ? 1 : 0;
        context.ImageEncrypted = listing.Encrypted;
        if (listing.Encrypted != 0) {
            // EncryptionType is set only when the listing is encrypted; otherwise it keeps any
            // earlier value.
            context.EncryptionType = encryption;
        }
    }
    if (textForm) {
        LogInfo("Encrypted  :", listing.Encrypted);
    }
    const tinyxml2::XMLElement* backupSet = root->FirstChildElement("BmrBackupSet");
    if (backupSet == nullptr) {
        // Without a backup set, only the encryption facts are read.
        return true;
    }
    context.BackupSetDirName = Text(*backupSet, "FullDirName");
    const tinyxml2::XMLElement* server = backupSet->FirstChildElement("PhysicalServer");
    // Disks sit under PhysicalServer when it is present, otherwise directly under the backup set.
    const tinyxml2::XMLElement* diskParent = server != nullptr ? server : backupSet;
    for (const tinyxml2::XMLElement* disk = diskParent->FirstChildElement("Disk"); disk != nullptr;
         disk = disk->NextSiblingElement("Disk")) {
        // Disks are recorded only in text form and only under a PhysicalServer, but partitions are
        // collected in both forms.
        if (textForm && server != nullptr) {
            listing.Disks.push_back(ReadDisk(*disk));
        }
        for (const tinyxml2::XMLElement* partition = disk->FirstChildElement("Partition"); partition != nullptr;
             partition = partition->NextSiblingElement("Partition")) {
            listing.Partitions.push_back(ReadPartition(*partition));
        }
    }
    return true;
}

}  // namespace

bool CBackupSetInfo::ReadListingXml(const std::string& filePath) {
    tinyxml2::XMLDocument document;
    if (document.LoadFile(filePath.c_str()) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    // The file form does not clear Partitions, so repeated reads append.
    return ReadDocument(*this, document, false);
}

bool CBackupSetInfo::ReadListingXml(ListingXmlText text) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text.Xml.data(), text.Xml.size()) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    // Cleared only after the parse succeeds, so malformed text keeps the earlier results.
    Disks.clear();
    Partitions.clear();
    return ReadDocument(*this, document, true);
}

void CBackupSetInfo::Reset() {
    // Disks and Encrypted are left as they were.
    Partitions.clear();
}
