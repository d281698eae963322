/*
 * Checks three helpers of the network utility code. GetDateTimeText turns a time_t into local-time
 * text: day name, two-digit day, month name, year, a twelve-hour clock with am or pm, and a
 * trailing blank; it answers a fixed message when the time cannot be converted. ResolveHostAddress
 * answers addresses in network byte order and leaves lastError at zero on success. ErrorNumberText
 * maps errno and getaddrinfo codes to their library text and falls back to the bare number.
 */
#include "transport/NetworkUtil.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

// Local time is UTC for these tests.
class DateTimeTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // An absent TZ is kept as nullopt, so TearDown unsets it again instead of setting it to an
        // empty value.
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ; without it the local-time conversion could keep the
        // zone it read before.
        tzset();
    }
    void TearDown() override {
        if (savedZone_) {
            setenv("TZ", savedZone_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> savedZone_;
};

TEST_F(DateTimeTextTest, TwelveHourClockWithDayAndMonthNames) {
    // 2026-12-11 is a Friday.
    const std::time_t midnight = 1796947200;
    // Offsets from midnight trace the twelve-hour clock: hour 0 shows as 12 am, hour 12 as 12 pm,
    // hour 13 as 01 pm, and the last offset crosses into the next day.
    struct Case {
        std::time_t offset;
        const char* expected;
    } const cases[] = {
        {5 * 3600 + 10 * 60 + 3, "Fri 11 Dec 2026, 05:10:03 am "},
        {30 * 60, "Fri 11 Dec 2026, 12:30:00 am "},
        {12 * 3600, "Fri 11 Dec 2026, 12:00:00 pm "},
        {23 * 3600 + 59 * 60 + 59, "Fri 11 Dec 2026, 11:59:59 pm "},
        {24 * 3600 + 13 * 3600 + 1, "Sat 12 Dec 2026, 01:00:01 pm "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDateTimeText(midnight + c.offset), c.expected);
    }
    EXPECT_EQ(GetDateTimeText(0), "Thu 01 Jan 1970, 12:00:00 am ");
}

TEST_F(DateTimeTextTest, TimeThatCannotBeConverted) {
    // The largest time_t is beyond the year range of struct tm, so the conversion fails and the
    // fixed text comes back.
    EXPECT_EQ(GetDateTimeText(std::numeric_limits<std::time_t>::max()), "Invalid time value");
}

TEST(NetworkUtilTest, DottedAddressesAndLocalNames) {
    NetworkUtil util;
    EXPECT_EQ(util.ResolveHostAddress("127.0.0.5"), htonl(0x7F000005));
    // inet_addr also accepts short dotted forms, where the last part fills the remaining three
    // bytes of the address.
    EXPECT_EQ(util.ResolveHostAddress("127.1"), htonl(0x7F000001));  // the short dotted forms of inet_addr
    EXPECT_EQ(util.ResolveHostAddress("localhost"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(util.lastError, 0);
    EXPECT_EQ(util.GetLastErrorText(), "");
}

TEST(NetworkUtilTest, ErrorTexts) {
    EXPECT_EQ(ErrorNumberText(0), "");
    EXPECT_EQ(ErrorNumberText(ECONNREFUSED), "Connection refused");
    EXPECT_EQ(ErrorNumberText(EAI_NONAME), gai_strerror(EAI_NONAME));
    EXPECT_EQ(ErrorNumberText(99999), "99999");  // no text for it
}

}  // namespace
