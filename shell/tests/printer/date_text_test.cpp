/*
 * Checks RFC 3339 parsing and writing, moves between offsets, and the day-first local date text
 * printed on tickets. The table cases run format_ticket_datetime from text to text, while others
 * call the steps singly: parse_rfc3339 gives an OffsetDateTime, to_offset moves it without
 * changing the instant, and write_rfc3339 turns it back into text. Results that depend on the
 * local zone need a ScopedTimeZone alive during the call.
 */
#include "printer/date_text.hpp"

#include <gtest/gtest.h>

#include "time_zone.hpp"

namespace kestrova::printer {
namespace {

struct DateCase {
    const char* text;
    const char* at_minus_three;  // the ticket's date text at offset -03:00
};

class TicketDateText : public ::testing::TestWithParam<DateCase> {
  protected:
    // POSIX zone strings count hours west of Greenwich as positive, so 3 here means UTC-03:00. As
    // a fixture member, the zone is set before each case's body runs.
    test::ScopedTimeZone zone{"<-03>3"};
};

TEST_P(TicketDateText, LocalDayMonthYear) {
    EXPECT_EQ(format_ticket_datetime(GetParam().text), GetParam().at_minus_three);
}

// Accepted texts are moved to the local offset: 10:00:00 at +05:30 is 04:30:00 UTC, hence 01:30:00
// at -03:00. A valid leap second prints as second 59, and fractions are left out of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, TicketDateText,
    ::testing::Values(DateCase{"2026-03-05T23:07:09Z", "05/03/2026 20:07:09"},
                      DateCase{"2026-12-31T23:59:59+00:00", "31/12/2026 20:59:59"},
                      DateCase{"2027-01-01T01:00:00.999+00:00", "31/12/2026 22:00:00"},
                      DateCase{"2026-03-05t23:07:09z", "05/03/2026 20:07:09"},
                      DateCase{"2026-03-05T10:00:00+05:30", "05/03/2026 01:30:00"},
                      DateCase{"2016-12-31T23:59:60Z", "31/12/2016 20:59:59"},
                      // Not RFC 3339: returned unchanged, blanks included.
                      DateCase{"  2026-12-31T23:59:59+00:00", "  2026-12-31T23:59:59+00:00"},
                      DateCase{"2026-03-05 23:07:09Z", "2026-03-05 23:07:09Z"},
                      DateCase{"2026-03-05T23:07:09", "2026-03-05T23:07:09"},
                      DateCase{"2026-03-05T23:07:09.Z", "2026-03-05T23:07:09.Z"},
                      DateCase{"2026-03-05T23:07:09+24:00", "2026-03-05T23:07:09+24:00"},
                      DateCase{"2026-03-05T23:07:09+03:60", "2026-03-05T23:07:09+03:60"},
                      DateCase{"2026-03-05T23:07:09+0300", "2026-03-05T23:07:09+0300"},
                      DateCase{"2026-03-05T23:07:09Z ", "2026-03-05T23:07:09Z "},
                      DateCase{"2026-13-05T23:07:09Z", "2026-13-05T23:07:09Z"},
                      DateCase{"2025-02-29T23:07:09Z", "2025-02-29T23:07:09Z"},
                      DateCase{"2026-03-05T23:07:60Z", "2026-03-05T23:07:60Z"},
                      DateCase{"ayer", "ayer"}, DateCase{"", ""}));

TEST(Rfc3339, FractionDigitsPastTheNinthAreIgnored) {
    auto parsed = parse_rfc3339("2024-05-01T12:00:00.1234567891234Z");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->nanosecond, 123456789u);
    EXPECT_EQ(*write_rfc3339(*parsed), "2024-05-01T12:00:00.123456789Z");
}

TEST(Rfc3339, WritingDropsTrailingZerosAndRefusesWhatItCannotWrite) {
    auto parsed = parse_rfc3339("2024-05-01T12:00:00.500000000+00:00");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*write_rfc3339(*parsed), "2024-05-01T12:00:00.5Z");
    auto moved = to_offset(*parse_rfc3339("2024-05-01T12:34:56.789Z"), -3 * 3600);
    EXPECT_EQ(*write_rfc3339(*moved), "2024-05-01T09:34:56.789-03:00");
    EXPECT_EQ(*write_rfc3339(*to_offset(*parsed, 5 * 3600 + 45 * 60)),
              "2024-05-01T17:45:00.5+05:45");

    // Each value below fits in an OffsetDateTime but cannot be written: an offset of a full day,
    // one with odd seconds, and years outside 0 to 9999. The offset goes back to 0 first so that
    // the year alone causes the last two refusals.
    OffsetDateTime odd = *parsed;
    odd.offset_seconds = 24 * 3600;
    EXPECT_FALSE(write_rfc3339(odd).ok());
    odd.offset_seconds = -(3 * 3600 + 30);
    EXPECT_FALSE(write_rfc3339(odd).ok());
    odd.offset_seconds = 0;
    odd.year = 10000;
    EXPECT_FALSE(write_rfc3339(odd).ok());
    odd.year = -1;
    EXPECT_FALSE(write_rfc3339(odd).ok());
}

TEST(Rfc3339, LeapSecondOnlyAtTheEndOfAMonthUtc) {
    // 20:59:60 at -03:00 is 23:59:60 UTC on 31 December, so the rule applies to the UTC time and
    // not to the written one.
    EXPECT_TRUE(parse_rfc3339("2016-12-31T20:59:60-03:00").has_value());
    EXPECT_FALSE(parse_rfc3339("2016-12-30T23:59:60Z").has_value());
    EXPECT_FALSE(parse_rfc3339("2016-12-31T23:58:60Z").has_value());
}

TEST(Rfc3339, MovingPastTheLastYearIsRefusedNotAborted) {
    // This text parses although its UTC instant is already 22:59 on 1 January 10000; the move to
    // +23:00 is what gets refused, since the year would need five digits. The formatter, in the
    // same position, falls back to the text it was given.
    auto late = parse_rfc3339("9999-12-31T23:00:00-23:59");
    ASSERT_TRUE(late.has_value());
    EXPECT_FALSE(to_offset(*late, 23 * 3600).has_value());
    test::ScopedTimeZone far_east{"<+14>-14"};
    EXPECT_EQ(format_ticket_datetime("9999-12-31T23:00:00-10:00"), "9999-12-31T23:00:00-10:00");
}

TEST(LocalOffset, FollowsTheSystemTimeZone) {
    {
        test::ScopedTimeZone zone{"<-03>3"};
        EXPECT_EQ(current_local_offset(), -3 * 3600);
    }
    {
        test::ScopedTimeZone zone{"<+0545>-5:45"};
        EXPECT_EQ(current_local_offset(), 5 * 3600 + 45 * 60);
    }
    {
        test::ScopedTimeZone zone{"UTC0"};
        EXPECT_EQ(current_local_offset(), 0);
    }
}

TEST(UnixTime, NowAndBack) {
    auto now = now_at_offset(-3 * 3600);
    auto utc = to_offset(now, 0);
    EXPECT_EQ(unix_seconds(now), unix_seconds(*utc));
    EXPECT_EQ(unix_seconds(*parse_rfc3339("1970-01-01T00:00:00Z")), 0);
    EXPECT_EQ(unix_seconds(*parse_rfc3339("2026-03-05T20:07:09-03:00")), 1772752029);
}

}  // namespace
}  // namespace kestrova::printer
