#pragma once

// Dates of tickets and reports: RFC 3339 reading and writing, the computer's local offset,
// and the day/month/year text printed on tickets and reports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace kestrova::printer {

// A calendar date and time at a fixed offset from UTC.
struct OffsetDateTime {
    std::int32_t year = 1970;  // -9999 to 9999
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    std::int32_t offset_seconds = 0;  // east of UTC
};

// The offset in force now, in seconds east of UTC; 0 when the system cannot tell (or tells
// 26 hours or more).
std::int32_t current_local_offset();

// Strict RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with "T" and
// "Z" in either case, fraction digits past the ninth ignored, offset hours up to 23, second 60
// only as a real leap second (read as the last nanosecond of the minute). Nothing may follow.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

// The same instant at another offset; nullopt when the year leaves -9999..9999.
std::optional<OffsetDateTime> to_offset(const OffsetDateTime& moment, std::int32_t offset_seconds);

// The present moment at the given offset.
OffsetDateTime now_at_offset(std::int32_t offset_seconds);

// Whole seconds since 1970-01-01T00:00:00Z (fractions dropped).
std::int64_t unix_seconds(const OffsetDateTime& moment);

// "YYYY-MM-DDTHH:MM:SS[.fraction without trailing zeros](Z|+HH:MM|-HH:MM)"; fails with a
// description for a year outside 0..9999, an offset of 24 hours or more, or one with seconds.
Outcome<std::string> write_rfc3339(const OffsetDateTime& moment);

// "DD/MM/YYYY HH:MM:SS" of the instant at the local offset; the text unchanged when it does
// not read as RFC 3339 (it is not trimmed) or cannot be moved.
std::string format_ticket_datetime(std::string_view text);

}  // namespace kestrova::printer
