/*
 * Checks the session message helpers: builders that wrap one element in a TolvikQuarn root with
 * escaped attribute values, RedactSecretAttributes, which masks secret attribute values before
 * logging, and parsers that fill a record from a server answer. Each parser requires the
 * TolvikQuarn root and its expected element. A successful parse resets the record it fills,
 * DiskKey excepted, so nothing of an earlier answer survives. Missing or unparsable attributes
 * fall back to defaults such as -1, 0 or an empty string. ParseDiskReadAckXml reports success only
 * for Status="1".
 */
#include "streaming/SessionMessages.h"

#include <gtest/gtest.h>

namespace {

TEST(SessionMessagesTest, BuildersWriteTheDocumentsTheServerExpects) {
    struct Case {
        std::string built;
        std::string expected;
    };
    // Only the ids and the time stamp go into VersionInfo; the string member does not appear in
    // the built document.
    const RestorePoint point{12, -3, "shown only", 1700000000};
    // The five XML special characters become entities, and tab, newline and carriage return become
    // numeric references, since a parser would turn those raw characters in an attribute into
    // spaces. A false flag is written as 0.
    const Case cases[] = {
        {BuildAuthenticationTokenXml("AB-12"), R"(<TolvikQuarn><AuthenticationToken Token="AB-12" /></TolvikQuarn>)"},
        {BuildAuthenticationTokenXml(R"(a"/><Evil x="&'<>)"),
         R"(<TolvikQuarn><AuthenticationToken Token="a&quot;/&gt;&lt;Evil x=&quot;&amp;&apos;&lt;&gt;" /></TolvikQuarn>)"},
        {BuildAuthenticationTokenXml("tab\tline\nret\r"),
         R"(<TolvikQuarn><AuthenticationToken Token="tab&#9;line&#10;ret&#13;" /></TolvikQuarn>)"},
        {BuildVersionInfoXml(point),
         R"(<TolvikQuarn><VersionInfo FullBkpId="12" IncrBkpId="-3" TimeStamp="1700000000" /></TolvikQuarn>)"},
        {BuildDiskInfoXml(2, false),
         R"(<TolvikQuarn><DiskInfo DiskKey="2" IsVolumeRestore="0"></DiskInfo></TolvikQuarn>)"},
        {BuildReconnectInfoXml("S-1", -1),
         R"(<TolvikQuarn><ReconnectInfo SessionID="S-1" BlockNumber="-1" /></TolvikQuarn>)"},
        {BuildReconnectInfoXml("x\"y", 2047),
         R"(<TolvikQuarn><ReconnectInfo SessionID="x&quot;y" BlockNumber="2047" /></TolvikQuarn>)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(SessionMessagesTest, EscapedTokenReadsBackUnchanged) {
    // Holds every character the builder escapes, so the round trip through a parser covers them
    // all.
    const std::string token = "<&>\"' \t\n\r";
    // The answer parser is the reader at hand; the token rides in an attribute of the same kind.
    std::string xml = BuildAuthenticationTokenXml(token);
    // 25 is the length of "AuthenticationToken Token", so the element and attribute are renamed to
    // the ones ParseErrorXml reads.
    xml.replace(xml.find("AuthenticationToken Token"), 25, "Error Code");
    SessionError error;
    ASSERT_TRUE(ParseErrorXml(xml, error));
    EXPECT_EQ(error.Code, token);
}

TEST(SessionMessagesTest, SecretsAreHiddenFromLoggedTexts) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Masking accepts either kind of quote, spaces around the equals sign and a lower-case name,
    // and always writes the value back as eight asterisks in double quotes. An unclosed value is
    // masked to the end of the text and given a closing quote.
    const Case cases[] = {
        {BuildAuthenticationTokenXml("CODE-42"),
         R"(<TolvikQuarn><AuthenticationToken Token="********" /></TolvikQuarn>)"},
        {R"(<DiskInfo UsedSize="1" Password = 'a"b' EncryptOption="1"/>)",
         R"(<DiskInfo UsedSize="1" Password = "********" EncryptOption="1"/>)"},
        {R"(<DiskInfo password="3103106"/><X Token="t'1"/>)",
         R"(<DiskInfo password="********"/><X Token="********"/>)"},
        {R"(<DiskInfo Password="never closed)", R"(<DiskInfo Password="********")"},
        // The session identifier lets anyone resume the session.
        {R"(<SessionInfo SessionID="abc" BuildNumber="900"/>)",
         R"(<SessionInfo SessionID="********" BuildNumber="900"/>)"},
        {BuildReconnectInfoXml("f00d", 7),
         R"(<TolvikQuarn><ReconnectInfo SessionID="********" BlockNumber="7" /></TolvikQuarn>)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RedactSecretAttributes(c.text), c.expected);
    }
}

TEST(SessionMessagesTest, SessionInfoAndError) {
    SessionIdentity identity;
    EXPECT_TRUE(ParseSessionInfoXml(R"(<TolvikQuarn><SessionInfo SessionID="abc" BuildNumber="912.5"/></TolvikQuarn>)",
                                    identity));
    EXPECT_EQ(identity.SessionID, "abc");
    // BuildNumber is read as a floating-point value.
    EXPECT_DOUBLE_EQ(identity.BuildNumber, 912.5);

    SessionIdentity older;
    EXPECT_TRUE(ParseSessionInfoXml(R"(<TolvikQuarn><SessionInfo SessionID="s"/></TolvikQuarn>)", older));
    // An absent BuildNumber reads as -1.
    EXPECT_DOUBLE_EQ(older.BuildNumber, -1.0);

    SessionError error;
    EXPECT_TRUE(ParseErrorXml(R"(<TolvikQuarn><Error Code="211010" Message="not windows"/></TolvikQuarn>)", error));
    EXPECT_EQ(error.Code, "211010");
    EXPECT_EQ(error.Message, "not windows");
}

TEST(SessionMessagesTest, TextsWithoutTheRootOrTheMessageFillNothing) {
    for (const std::string xml : {"not xml at all", "<Other><SessionInfo SessionID=\"x\"/></Other>", "",
                                  "<TolvikQuarn><Something/></TolvikQuarn>"}) {
        // Seeded with values that a failed parse must leave in place.
        SessionIdentity identity{"kept", 7.0};
        EXPECT_FALSE(ParseSessionInfoXml(xml, identity)) << xml;
        EXPECT_EQ(identity.SessionID, "kept");
        RemoteDiskInfo disk;
        disk.Password = "kept";
        EXPECT_FALSE(ParseDiskReadAckXml(xml, disk)) << xml;
        EXPECT_EQ(disk.Password, "kept");
        std::vector<RestorePoint> points(2);
        std::string host = "kept";
        EXPECT_FALSE(ParseTimeStampListXml(xml, points, host)) << xml;
        // The restore point list is emptied even when the parse fails, while the host name is
        // kept.
        EXPECT_TRUE(points.empty());
        EXPECT_EQ(host, "kept");
    }
}

TEST(SessionMessagesTest, EveryAnswerIsReadIntoAnEmptyRecord) {
    // The second answer of each kind lacks what the first carried: nothing of the first may remain.
    RemoteDiskInfo disk;
    disk.DiskKey = 3;  // chosen by the page, not read from the answer
    ASSERT_TRUE(ParseDiskReadAckXml(R"(<TolvikQuarn><DiskReadAck Status="1"><DiskInfo Capacity="9" UsedSize="8" )"
                                    R"(EncryptOption="1" EncodeTechnique="1" Password="3103"/></DiskReadAck>)"
                                    R"(</TolvikQuarn>)",
                                    disk));
    ASSERT_TRUE(ParseDiskReadAckXml(
        R"(<TolvikQuarn><DiskReadAck Status="1"><DiskInfo UsedSize="5"/></DiskReadAck></TolvikQuarn>)", disk));
    EXPECT_EQ(disk.DiskKey, 3);
    // The second answer lacks them, so Capacity falls back to 0 and the encryption fields to false
    // and -1.
    EXPECT_DOUBLE_EQ(disk.Capacity, 0.0);
    // TotalBytes is taken from UsedSize.
    EXPECT_DOUBLE_EQ(disk.TotalBytes, 5.0);
    EXPECT_FALSE(disk.encrypted);
    EXPECT_EQ(disk.EncryptOption, -1);
    EXPECT_EQ(disk.EncodeTechnique, -1);
    EXPECT_EQ(disk.Password, "");

    SessionIdentity identity;
    ASSERT_TRUE(
        ParseSessionInfoXml(R"(<TolvikQuarn><SessionInfo SessionID="a" BuildNumber="912"/></TolvikQuarn>)", identity));
    ASSERT_TRUE(ParseSessionInfoXml(R"(<TolvikQuarn><SessionInfo/></TolvikQuarn>)", identity));
    EXPECT_EQ(identity.SessionID, "");
    EXPECT_DOUBLE_EQ(identity.BuildNumber, -1.0);

    SessionError error;
    ASSERT_TRUE(ParseErrorXml(R"(<TolvikQuarn><Error Code="1" Message="m"/></TolvikQuarn>)", error));
    ASSERT_TRUE(ParseErrorXml(R"(<TolvikQuarn><Error/></TolvikQuarn>)", error));
    EXPECT_EQ(error.Code, "");
    EXPECT_EQ(error.Message, "");

    std::vector<RestorePoint> points;
    std::string host = "earlier host";
    // An empty list still succeeds and clears the host name.
    ASSERT_TRUE(ParseTimeStampListXml(R"(<TolvikQuarn><TimeStampList/></TolvikQuarn>)", points, host));
    EXPECT_EQ(host, "");
}

TEST(SessionMessagesTest, TimeStampListTakesEveryElementFromTheFirstTimeStampOn) {
    struct Case {
        const char* xml;
        std::vector<int> fullIds;
    };
    // Elements before the first TimeStamp are skipped; from that one on, every child counts
    // whatever its name, so Other adds id 3.
    const Case cases[] = {
        {R"(<TolvikQuarn><TimeStampList HostName="h"/></TolvikQuarn>)", {}},
        {R"(<TolvikQuarn><TimeStampList HostName="h"><Junk FullBkpId="9"/><TimeStamp FullBkpId="1"/>)"
         R"(<TimeStamp FullBkpId="2"/><Other FullBkpId="3"/></TimeStampList></TolvikQuarn>)",
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<RestorePoint> points;
        std::string host;
        ASSERT_TRUE(ParseTimeStampListXml(c.xml, points, host));
        EXPECT_EQ(host, "h");
        std::vector<int> ids;
        for (const RestorePoint& p : points) {
            ids.push_back(p.FullBkpId);
        }
        EXPECT_EQ(ids, c.fullIds);
    }

    std::vector<RestorePoint> points;
    std::string host;
    // " 7x" reads as 7, so a leading space and trailing text are ignored; "none" and an absent
    // FullBkpId both read as 0.
    ASSERT_TRUE(ParseTimeStampListXml(R"(<TolvikQuarn><TimeStampList HostName="srv"><TimeStamp FullBkpId=" 7x" )"
                                      R"(IncrBkpId="-2" TimeStampStr="Mon 1 Jan" Time="1700000001"/>)"
                                      R"(<TimeStamp IncrBkpId="none"/></TimeStampList></TolvikQuarn>)",
                                      points, host));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].FullBkpId, 7);
    EXPECT_EQ(points[0].IncrBkpId, -2);
    EXPECT_EQ(points[0].TimeStampStr, "Mon 1 Jan");
    EXPECT_EQ(points[0].Time, 1700000001);
    EXPECT_EQ(points[1].FullBkpId, 0);
    EXPECT_EQ(points[1].IncrBkpId, 0);
}

TEST(SessionMessagesTest, DiskReadAck) {
    struct Case {
        const char* xml;
        bool result;
        double capacity;
        double total;
        int encryptOption;
        bool encrypted;
        int encodeTechnique;
        const char* password;
    };
    // Status="1" is needed for success. Status 0, or no Status at all, still fills the record from
    // DiskInfo but returns false. An answer without DiskInfo returns false and leaves the earlier
    // Password. encrypted is true for EncryptOption 1 and false for 0 or when the attribute is
    // absent.
    const Case cases[] = {
        {R"(<TolvikQuarn><DiskReadAck Status="1"><DiskInfo Capacity="1048576.000000" UsedSize="524288" )"
         R"(EncryptOption="1" EncodeTechnique="2" Password="3103106"/></DiskReadAck></TolvikQuarn>)",
         true, 1048576.0, 524288.0, 1, true, 2, "3103106"},
        {R"(<TolvikQuarn><DiskReadAck Status="0"><DiskInfo UsedSize="10"/></DiskReadAck></TolvikQuarn>)", false, 0.0,
         10.0, -1, false, -1, ""},
        {R"(<TolvikQuarn><DiskReadAck><DiskInfo Capacity="5" EncryptOption="0"/></DiskReadAck></TolvikQuarn>)", false,
         5.0, 0.0, 0, false, -1, ""},
        {R"(<TolvikQuarn><DiskReadAck Status="1"/></TolvikQuarn>)", false, 0.0, 0.0, -1, false, -1, "old"},
    };
    for (const Case& c : cases) {
        RemoteDiskInfo disk;
        disk.Password = "old";
        EXPECT_EQ(ParseDiskReadAckXml(c.xml, disk), c.result) << c.xml;
        EXPECT_DOUBLE_EQ(disk.Capacity, c.capacity);
        EXPECT_DOUBLE_EQ(disk.TotalBytes, c.total);
        EXPECT_EQ(disk.EncryptOption, c.encryptOption);
        EXPECT_EQ(disk.encrypted, c.encrypted);
        EXPECT_EQ(disk.EncodeTechnique, c.encodeTechnique);
        EXPECT_EQ(disk.Password, c.password);
    }
}

}  // namespace
