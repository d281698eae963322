/*
 * Tests the parser of a driver listing made of "Key : Value" records separated by blank lines, the
 * difference between two listings, and the fixed-width summary shown after injection.
 * ParseDriverListing turns each complete record into a DriverRecord and stops at a record cut
 * short. NewDrivers keeps the records of the second list whose published name the first list
 * lacks. DriverInjectionSummary lays the records out in columns and cuts long values with an
 * ellipsis.
 */
#include "sysprep/DriverListing.h"

#include <gtest/gtest.h>

namespace {

// Builds a two-record listing with a header and a trailer line, joined by the given line end so
// the same text can be parsed with CRLF and with LF.
std::wstring Listing(const std::wstring& lineEnd) {
    std::wstring text = L"Deployment Image Servicing and Management tool" + lineEnd + lineEnd;
    const wchar_t* const records[][6] = {
        {L"oem0.inf", L"prnms001.inf", L"Printer", L"Microsoft", L"6/21/2006", L"10.0.19041.1"},
        {L"oem1.inf", L"acmestor.inf", L"SCSIAdapter", L"Acme Storage Corporation", L"3/4/2021", L"2.1"}};
    for (const auto& r : records) {
        // The Inbox line is not a field of DriverRecord, so the parser has to skip it.
        text += L"Published Name : " + std::wstring(r[0]) + lineEnd + L"Original File Name : " + r[1] + lineEnd +
                L"Inbox : No" + lineEnd + L"Class Name : " + r[2] + lineEnd + L"Provider Name : " + r[3] + lineEnd +
                L"Date : " + r[4] + lineEnd + L"Version : " + r[5] + lineEnd + lineEnd;
    }
    return text + L"The operation completed successfully." + lineEnd;
}

TEST(DriverListingTest, ParsesEveryRecordWithCrLfOrLfLineEnds) {
    for (const std::wstring lineEnd : {L"\r\n", L"\n"}) {
        const std::vector<DriverRecord> drivers = ParseDriverListing(Listing(lineEnd));
        ASSERT_EQ(drivers.size(), 2u);
        EXPECT_EQ(drivers[1].PublishedName, L"oem1.inf");
        EXPECT_EQ(drivers[1].InfFile, L"acmestor.inf");
        EXPECT_EQ(drivers[1].ClassName, L"SCSIAdapter");
        EXPECT_EQ(drivers[1].ProviderName, L"Acme Storage Corporation");
        EXPECT_EQ(drivers[1].Date, L"3/4/2021");
        EXPECT_EQ(drivers[1].Version, L"2.1");
    }
}

TEST(DriverListingTest, RecordCutShortEndsTheListing) {
    EXPECT_TRUE(ParseDriverListing(L"The operation completed successfully.\r\n").empty());
    const std::vector<DriverRecord> drivers = ParseDriverListing(
        Listing(L"\r\n") + L"Published Name : oem2.inf\r\nOriginal File Name : x.inf\r\nClass Name : Net\r\n");
    EXPECT_EQ(drivers.size(), 2u);
    // A value at the very end of the text runs to its end.
    EXPECT_EQ(ParseDriverListing(L"Published Name : a\nOriginal File Name : b\nClass Name : c\nProvider Name : d\n"
                                 L"Date : e\nVersion : f")
                  .at(0)
                  .Version,
              L"f");
}

TEST(DriverListingTest, NewDriversAreThoseWhosePublishedNameWasNotThereBefore) {
    const auto record = [](const wchar_t* name) { return DriverRecord{name, L"x.inf", L"", L"", L"", L""}; };
    const std::vector<DriverRecord> added =
        NewDrivers({record(L"oem0.inf"), record(L"oem1.inf")},
                   {record(L"oem0.inf"), record(L"OEM1.inf"), record(L"oem1.inf"), record(L"oem2.inf")});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].PublishedName, L"OEM1.inf") << "the comparison is exact";
    EXPECT_EQ(added[1].PublishedName, L"oem2.inf");
    // Against an empty old list every record is new.
    EXPECT_EQ(NewDrivers({}, {record(L"oem0.inf")}).size(), 1u);
}

TEST(DriverListingTest, SummaryCutsLongValuesToTheirColumns) {
    // Columns are 17, 17, 17, 12 and 12 wide (75 dashes), and the class name is not shown. A name
    // keeps up to 16 characters and a longer one is cut to 13 plus "..."; the other columns keep
    // values up to two less than their width (15 or 10) and cut longer ones to that length with
    // the last three as "...", so sixteen-chars-xx becomes sixteen-char... and 10/10/20245 becomes
    // 10/10/2...
    const std::wstring summary = DriverInjectionSummary(
        {{L"abcdefghijklmnopqrst", L"exactly15chars.", L"ignored class", L"Sixteen chars..", L"12/31/2024", L"1.0"},
         {L"exactly-16-chars", L"sixteen-chars-xx", L"", L"Provider", L"10/10/20245", L"10.0.19041.1"}});
    EXPECT_EQ(summary,
              L"\t\t Driver Injection Summary \n\n"
              L"Name             Inf File         Provider         Date        Version     \n" +
                  std::wstring(75, L'-') +
                  L"\n"
                  L"abcdefghijklm... exactly15chars.  Sixteen chars..  12/31/2024  1.0         \n"
                  L"exactly-16-chars sixteen-char...  Provider         10/10/2...  10.0.19...  \n");
}

}  // namespace
