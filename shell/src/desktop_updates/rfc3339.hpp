#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// A date and time as written in an RFC 3339 text, with its own offset kept.
struct OffsetDateTime {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC
};

// "2024-05-01T12:30:00.5-03:00"; "T" or "t", "Z" or "z"; a leap second 23:59:60 is read as
// the last nanosecond of that minute.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

// Date, "T", time to the second, a fraction only when it is not zero (as many digits as it
// needs, up to nine), then "Z" for a zero offset or "+hh:mm"/"-hh:mm". Empty when the year is
// outside 0 to 9999.
std::string format_rfc3339(const OffsetDateTime& value);

// The same form for a moment in UTC, given as whole seconds and the nanoseconds after them.
std::string format_rfc3339_utc(std::chrono::sys_seconds whole, std::uint32_t nanosecond = 0);
std::string format_rfc3339_utc(std::chrono::system_clock::time_point moment);

}  // namespace kestrova
