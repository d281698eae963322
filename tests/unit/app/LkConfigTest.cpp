/*
 * Feeds lk.conf texts to ReadLkConfig and checks the returned status and every read value. The
 * parameterised cases pin down the grammar: the marker, comment lines, key matching and order,
 * integer parsing and the end marker. The file tests cover a missing path and the sample shipped
 * in the source tree.
 */
#include "app/LkConfig.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Aggregate initialisation fills fields in order, so a case that expects a region must also list
// every string before it, as the integer cases do.
struct LkConfigCase {
    const char* name;
    const char* file;
    LkConfigStatus status;
    // Expected values; the rest stay at their defaults unless named here.
    const wchar_t* productName = L"TolvikQuarn";
    const wchar_t* companyName = L"TolvikQuarn";
    const wchar_t* buildNo = L"610";
    const wchar_t* version = L"6.1.0";
    bool isCloud = false;
    int region = 0;
    const wchar_t* homeServerName = L"";
};

class LkConfigGrammar : public testing::TestWithParam<LkConfigCase> {};

// Every field is compared, so a key read into the wrong field fails even when the status is right.
TEST_P(LkConfigGrammar, ReadsTheFileAsTheGrammarSays) {
    const LkConfigCase& c = GetParam();
    std::istringstream in(c.file);
    LkConfig config;
    EXPECT_EQ(ReadLkConfig(in, config), c.status);
    EXPECT_EQ(config.Branding.ProductName, c.productName);
    EXPECT_EQ(config.Branding.CompanyName, c.companyName);
    EXPECT_EQ(config.Branding.BuildNo, c.buildNo);
    EXPECT_EQ(config.Branding.Version, c.version);
    EXPECT_EQ(config.IsCloud, c.isCloud);
    EXPECT_EQ(config.Region, c.region);
    EXPECT_EQ(config.HomeServerName, c.homeServerName);
}

// The marker must be the first line, exactly "[LKMain]". A key line takes everything after its
// first "=", or the whole line without one. Keys are tried in a fixed order, so
// "VersionOfProductName=Acme" sets only the product name and "HomeServerName=Version2Host" sets
// only the version. Integers read like atoi: "-3x" gives -3, "yes" gives 0 and 99999999999 gives
// 2147483647. A line holding "[LKEnd]" stops reading, and byte 0xE9 becomes U+00E9.
INSTANTIATE_TEST_SUITE_P(
    Cases, LkConfigGrammar,
    testing::Values(
        LkConfigCase{"EmptyFileKeepsDefaults", "", LkConfigStatus::Read},
        LkConfigCase{"MarkerOnly", "[LKMain]\n", LkConfigStatus::Read},
        LkConfigCase{"MarkerWithTrailingSpace", "[LKMain] \nProductName=Acme\n", LkConfigStatus::Invalid},
        LkConfigCase{"MarkerInLowerCase", "[lkmain]\nProductName=Acme\n", LkConfigStatus::Invalid},
        LkConfigCase{"MarkerNotFirst", "; comment\n[LKMain]\nProductName=Acme\n", LkConfigStatus::Invalid},
        LkConfigCase{"AllKeys",
                     "[LKMain]\nCompanyName=Acme Ltd\nProductName=Acme\nBuildNo=77\nVersion=7.7\nIsCloud=1\n"
                     "Region=4\nHomeServerName=home.example\n[LKEnd]\n",
                     LkConfigStatus::Read, L"Acme", L"Acme Ltd", L"77", L"7.7", true, 4, L"home.example"},
        LkConfigCase{"CommentLinesAreSkipped", "[LKMain]\n;ProductName=Hidden\n ;BuildNo=1\n", LkConfigStatus::Read,
                     L"TolvikQuarn", L"TolvikQuarn", L"1"},
        LkConfigCase{"ValuesAreVerbatim", "[LKMain]\nProductName= Acme \nBuildNo=a=b\n", LkConfigStatus::Read,
                     L" Acme ", L"TolvikQuarn", L"a=b"},
        LkConfigCase{"KeyEmbeddedInOtherLetters", "[LKMain]\nxxCompanyNameyy=Acme\n", LkConfigStatus::Read,
                     L"TolvikQuarn", L"Acme"},
        LkConfigCase{"KeyWithoutEqualsTakesTheWholeLine", "[LKMain]\nCompanyName\n", LkConfigStatus::Read,
                     L"TolvikQuarn", L"CompanyName"},
        LkConfigCase{"FirstKeyInTestOrderDecides", "[LKMain]\nVersionOfProductName=Acme\n", LkConfigStatus::Read,
                     L"Acme"},
        LkConfigCase{"HomeServerNameHoldingVersionIsAVersionLine", "[LKMain]\nHomeServerName=Version2Host\n",
                     LkConfigStatus::Read, L"TolvikQuarn", L"TolvikQuarn", L"610", L"Version2Host"},
        LkConfigCase{"IntegersLikeAtoi", "[LKMain]\nIsCloud= 2\nRegion=-3x\n", LkConfigStatus::Read, L"TolvikQuarn",
                     L"TolvikQuarn", L"610", L"6.1.0", true, -3},
        LkConfigCase{"IntegerWithoutDigitsIsZero", "[LKMain]\nIsCloud=1\nIsCloud=yes\nRegion=+\n", LkConfigStatus::Read,
                     L"TolvikQuarn", L"TolvikQuarn", L"610", L"6.1.0", false, 0},
        LkConfigCase{"IntegerBeyondRangeIsHeld", "[LKMain]\nRegion=99999999999\n", LkConfigStatus::Read, L"TolvikQuarn",
                     L"TolvikQuarn", L"610", L"6.1.0", false, 2147483647},
        LkConfigCase{"LastValueWins", "[LKMain]\nProductName=One\nProductName=Two\n", LkConfigStatus::Read, L"Two"},
        LkConfigCase{"NothingAfterEnd", "[LKMain]\nProductName=One\nxx[LKEnd]\nProductName=Two\nRegion=5\n",
                     LkConfigStatus::Read, L"One"},
        LkConfigCase{"WindowsLineEnds", "[LKMain]\r\nProductName=Acme\r\n[LKEnd]\r\n", LkConfigStatus::Read, L"Acme"},
        LkConfigCase{"BytesAboveAsciiBecomeOneCharacterEach", "[LKMain]\nProductName=Caf\xe9\n", LkConfigStatus::Read,
                     L"Caf\u00e9"}),
    [](const testing::TestParamInfo<LkConfigCase>& info) { return std::string(info.param.name); });

// A missing file and a path that is a directory both give Missing, and the config keeps values set
// before the call, as Region 9 shows.
TEST(LkConfigFile, MissingFileLeavesTheConfigAlone) {
    LkConfig config;
    config.Region = 9;
    EXPECT_EQ(LoadLkConfig("/nonexistent/lk.conf", config), LkConfigStatus::Missing);
    EXPECT_EQ(config.Region, 9);
    EXPECT_EQ(LoadLkConfig("/", config), LkConfigStatus::Missing);
}

// RESURGO_SOURCE_DIR is a string literal joined to the path by the compiler, so the sample file in
// the source tree is read.
TEST(LkConfigFile, SampleShippedWithTheConsoleIsValid) {
    LkConfig config;
    EXPECT_EQ(LoadLkConfig(RESURGO_SOURCE_DIR "/src/app/resources/lk.conf", config), LkConfigStatus::Read);
    EXPECT_EQ(config.Branding.ProductName, L"TolvikQuarn");
    EXPECT_EQ(config.Branding.CompanyName, L"TolvikQuarn");
}

}  // namespace
