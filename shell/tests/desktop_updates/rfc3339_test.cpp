/*
 * Checks the reading and writing of RFC 3339 timestamps. Texts go through parse_rfc3339 and, when
 * accepted, back through format_rfc3339, so one table covers both directions. The other tests call
 * the writers directly with clock values, including moments before 1970 and years that do not fit
 * in four digits.
 */
#include "desktop_updates/rfc3339.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsAndWritesBackInTheShortestForm) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    };
    // The written form is normalised: ".500+00:00" becomes ".5Z", and a fraction is cut, not
    // rounded, after nine digits. Second 60 is accepted at 23:59 on 31 December and becomes
    // 59.999999999, yet refused at 12:30.
    const Case cases[] = {
        {"2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z"},
        {"2024-05-01t12:30:00z", "2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30:00.500+00:00", "2024-05-01T12:30:00.5Z"},
        {"2024-05-01T12:30:00-03:00", "2024-05-01T12:30:00-03:00"},
        {"2024-05-01T12:30:00.123456789123+05:30", "2024-05-01T12:30:00.123456789+05:30"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-05-01T24:00:00Z", nullptr},
        {"2024-05-01T12:30:00", nullptr},
        {"2024-05-01 12:30:00Z", nullptr},
        {"2024-05-01T12:30:00.Z", nullptr},
        {"2024-05-01T12:30:60Z", nullptr},
        {"2024-05-01T12:30:00+0300", nullptr},
        {"2024-05-01", nullptr},
        {"not a date", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.in);
        if (c.out == nullptr) {
            EXPECT_FALSE(parsed) << c.in;
        } else {
            ASSERT_TRUE(parsed) << c.in;
            EXPECT_EQ(format_rfc3339(*parsed), c.out) << c.in;
        }
    }
}

TEST(Rfc3339, UtcMomentsCarryAFractionOnlyWhenNeeded) {
    auto base = sys_days{year{2026} / 3 / 7} + hours{9} + minutes{5} + seconds{7};
    EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(base)),
              "2026-03-07T09:05:07Z");
    EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(base + milliseconds{120})),
              "2026-03-07T09:05:07.12Z");
    // A single nanosecond survives the cast only where system_clock ticks in nanoseconds.
    EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(base + nanoseconds{1})),
              "2026-03-07T09:05:07.000000001Z");
    // Before the epoch the day still starts at midnight.
    auto early = sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
    // This moment is -1 second from the epoch, so the day has to be rounded down: day -1 plus
    // 86399 seconds gives 23:59:59.
    EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(early)),
              "1969-12-31T23:59:59Z");
}

TEST(Rfc3339, YearsOutsideFourDigitsCannotBeWritten) {
    OffsetDateTime far;
    far.year = 10000;
    // An empty string is how the writers report a year they cannot express.
    EXPECT_EQ(format_rfc3339(far), "");
    EXPECT_EQ(format_rfc3339_utc(sys_seconds{sys_days{year{10000} / 1 / 1}}), "");
    EXPECT_EQ(format_rfc3339_utc(sys_seconds{sys_days{year{-1} / 12 / 31}}), "");
    // The second argument is a count of nanoseconds, so 5 is written as .000000005.
    EXPECT_EQ(format_rfc3339_utc(sys_seconds{sys_days{year{9999} / 12 / 31}}, 5),
              "9999-12-31T00:00:00.000000005Z");
}

}  // namespace
}  // namespace kestrova
