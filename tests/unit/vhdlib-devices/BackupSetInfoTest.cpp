/*
 * Tests how CBackupSetInfo::ReadListingXml reads a backup-set listing, given either as text
 * (ListingXmlText) or as a file path. Each read fills the object's Encrypted, Disks and
 * Partitions, and also writes into the shared TheRecoveryContext(), so encryption facts and the
 * set's directory name carry over between tests. The text form reads only the first PhysicalServer
 * and replaces the partitions, while the file form appends partitions found directly under
 * BmrBackupSet. Documents without the expected root, set element or well-formed markup are
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/RecoveryContext.h"
#include "vhdlib/CBackupSetInfo.h"

namespace {

// Wraps `body` in a listing document: the root element, a Config element carrying the given
// encryption text, and a BmrBackupSet named SET_2024.
std::string Listing(const std::string& encryption, const std::string& body) {
    return "<?xml version=\"1.0\"?><Larkspur><Config Encryption=\"" + encryption +
           "\"/><BmrBackupSet FullDirName=\"SET_2024\">" + body + "</BmrBackupSet></Larkspur>";
}

// The first server holds two disks and three partitions. Its attribute values exercise number
// reading: leading spaces, trailing letters ("12x" reads as 12), a leading plus, no digits at all,
// and a missing attribute. The second server's partition must never be read.
const char* kTwoServers =
    "<PhysicalServer>"
    "<Disk DiskIndex=\"0\" VolumeLength=\"  68719476736\" UsedStorageSpace=\"12x\">"
    "<Partition FullDirName=\"C_\" PartitionName=\"C:\\\" StartingOffset=\"1048576\" VolumeLength=\"524288000\" "
    "AssociatedDisk=\"0\" UsedSpace=\"+300\"/>"
    "<!-- comment nodes are skipped -->"
    "<Partition PartitionName=\"D:\\\" StartingOffset=\"525336576\" VolumeLength=\"1048576000\" "
    "AssociatedDisk=\"0\"/>"
    "</Disk>"
    "<Disk DiskIndex=\"1\" VolumeLength=\"1073741824\" UsedStorageSpace=\"0\">"
    "<Partition PartitionName=\"E:\\\" StartingOffset=\"1048576\" VolumeLength=\"abc\" AssociatedDisk=\"1\"/>"
    "</Disk>"
    "</PhysicalServer>"
    "<PhysicalServer><Disk DiskIndex=\"7\"><Partition PartitionName=\"X:\\\" AssociatedDisk=\"7\"/></Disk>"
    "</PhysicalServer>";

TEST(BackupSetInfoTest, TextFormReadsDisksAndPartitionsOfTheFirstServer) {
    CBackupSetInfo listing;
    // The vector is pre-filled with five entries, so that the count of three afterwards shows the
    // text form empties Partitions before reading.
    listing.Partitions.resize(5);
    ASSERT_TRUE(listing.ReadListingXml(ListingXmlText{Listing("0", kTwoServers)}));
    EXPECT_EQ(listing.Encrypted, 0);
    EXPECT_EQ(TheRecoveryContext().ImageEncrypted, 0);
    EXPECT_EQ(TheRecoveryContext().BackupSetDirName, "SET_2024");

    ASSERT_EQ(listing.Disks.size(), 2u);
    EXPECT_EQ(listing.Disks[0].VolumeLength, 68719476736ULL);
    EXPECT_EQ(listing.Disks[0].UsedStorageSpace, 12u);
    EXPECT_EQ(listing.Disks[1].DiskIndex, 1);

    ASSERT_EQ(listing.Partitions.size(), 3u);  // emptied first; the second server is ignored
    EXPECT_EQ(listing.Partitions[0].FullDirName, L"C_");
    EXPECT_EQ(listing.Partitions[0].PartitionName, L"C:\\");
    EXPECT_EQ(listing.Partitions[0].StartingOffset, 1048576u);
    EXPECT_EQ(listing.Partitions[0].VolumeLength, 524288000u);
    EXPECT_EQ(listing.Partitions[0].UsedSpace, 300u);
    EXPECT_EQ(listing.Partitions[1].UsedSpace, 0u);  // no UsedSpace attribute
    EXPECT_EQ(listing.Partitions[1].FullDirName, L"");
    EXPECT_EQ(listing.Partitions[2].AssociatedDisk, 1);
    EXPECT_EQ(listing.Partitions[2].VolumeLength, 0u);  // no digits
}

TEST(BackupSetInfoTest, EncryptionTextOtherThanZeroMeansEncrypted) {
    // Only exactly "0" counts as unencrypted. "00", other digits and the empty string all set
    // Encrypted to 1, and EncryptionType keeps the raw text.
    for (const char* value : {"00", "1", "2", ""}) {
        TheRecoveryContext().EncryptionType.clear();
        CBackupSetInfo listing;
        ASSERT_TRUE(listing.ReadListingXml(ListingXmlText{Listing(value, "")})) << value;
        EXPECT_EQ(listing.Encrypted, 1) << value;
        EXPECT_EQ(TheRecoveryContext().ImageEncrypted, 1) << value;
        EXPECT_EQ(TheRecoveryContext().EncryptionType, value);
    }
    // Without a Config element the encryption facts keep their values.
    CBackupSetInfo listing;
    listing.Encrypted = 1;
    // A listing with no Config element leaves Encrypted as it was set beforehand, rather than
    // resetting it.
    ASSERT_TRUE(listing.ReadListingXml(ListingXmlText{"<Larkspur><BmrBackupSet FullDirName=\"B\"/></Larkspur>"}));
    EXPECT_EQ(listing.Encrypted, 1);
    EXPECT_EQ(TheRecoveryContext().EncryptionType, "");
}

TEST(BackupSetInfoTest, FileFormAppendsPartitionsWithoutAPhysicalServer) {
    const auto path = std::filesystem::temp_directory_path() / "resurgo-listing-test.sbc";
    {
        std::ofstream out(path);
        out << Listing("0",
                       "<Disk DiskIndex=\"0\"><Partition PartitionName=\"C:\\\" StartingOffset=\"512\" "
                       "VolumeLength=\"1024\" AssociatedDisk=\"0\"/></Disk>");
    }
    CBackupSetInfo listing;
    ASSERT_TRUE(listing.ReadListingXml(path.string()));
    // The file form neither resets Partitions nor fills Disks, so reading the same file twice
    // yields the one partition twice.
    ASSERT_TRUE(listing.ReadListingXml(path.string()));  // no reset between: every partition twice
    EXPECT_EQ(listing.Partitions.size(), 2u);
    EXPECT_TRUE(listing.Disks.empty());
    listing.Reset();
    EXPECT_TRUE(listing.Partitions.empty());
    std::filesystem::remove(path);
    // Once the file has been removed, the read reports failure.
    EXPECT_FALSE(listing.ReadListingXml(path.string()));
}

TEST(BackupSetInfoTest, RefusesWhatIsNotAListing) {
    const char* cases[] = {
        "<Other><Config Encryption=\"1\"/></Other>",
        "<Larkspur/>",
        "<Larkspur><Config Encryption=\"1\"></Larkspur>",
        "",
    };
    // Cases: the wrong root element, a root without BmrBackupSet, unclosed markup, and empty text.
    // Each must be refused with Encrypted still 0, even when the document carries Encryption="1".
    for (const char* xml : cases) {
        CBackupSetInfo listing;
        listing.Partitions.resize(1);
        EXPECT_FALSE(listing.ReadListingXml(ListingXmlText{xml})) << xml;
        EXPECT_EQ(listing.Encrypted, 0) << xml;
    }
}

}  // namespace
