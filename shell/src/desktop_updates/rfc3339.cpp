/*
 * Reads and writes RFC 3339 date-times, keeping the offset as written and not converting to UTC.
 * The parser moves left to right through a fixed 19-character part, an optional fraction and a
 * required zone, and checks ranges as it goes. The formatters for moments in UTC break the time
 * into calendar fields and hand them to the general formatter, so the text form is decided in one
 * place.
 */
#include "rfc3339.hpp"

#include <cstdio>

namespace kestrova {

namespace {

// Reads exactly `count` digits at `pos`.
std::optional<unsigned> digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// Leap years come from the calendar library: February has 29 days in 2024 and 28 in 2023. The
// month must already be known to lie in 1 to 12.
unsigned days_in_month(int year, unsigned month) {
    std::chrono::year_month_day_last last{std::chrono::year{year} / std::chrono::month{month} /
                                          std::chrono::last};
    return static_cast<unsigned>(last.day());
}

}  // namespace

// The shortest valid text has 20 characters, 19 for date and time and one for "Z". That length is
// tested first, so the separator positions can be read directly.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
    // Fixed part: YYYY-MM-DDTHH:MM:SS
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    OffsetDateTime value;
    value.year = static_cast<int>(*year);
    value.month = *month;
    value.day = *day;
    value.hour = *hour;
    value.minute = *minute;
    value.second = *second;
    // The month is tested before the day, because the length of the month is looked up from it.
    // Second 60 passes here for now, since judging it needs the offset, which is read later.
    if (value.month < 1 || value.month > 12 || value.day < 1 ||
        value.day > days_in_month(value.year, value.month) || value.hour > 23 ||
        value.minute > 59 || value.second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t first = pos;
        std::uint32_t nanos = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits after the ninth are read but dropped, so the fraction is cut off, not
            // rounded. Nine digits still fit in 32 bits.
            if (pos - first < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            }
            ++pos;
        }
        if (pos == first) {
            return std::nullopt;
        }
        // Scales a short fraction to nanoseconds: ".5" gives 5, and eight multiplications make it
        // 500000000.
        for (std::size_t n = pos - first; n < 9; ++n) {
            nanos *= 10;
        }
        value.nanosecond = nanos;
    }
    // The zone is required; a time without one is refused.
    if (pos >= text.size()) {
        return std::nullopt;
    }
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        // From the sign at `pos`, the hours start at +1, the colon is at +3 and the minutes start
        // at +4, six characters in all. "-03:00" gives 180 minutes, stored as -180.
        auto off_hour = digits(text, pos + 1, 2);
        auto off_minute = digits(text, pos + 4, 2);
        if (!off_hour || !off_minute || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            *off_hour > 23 || *off_minute > 59) {
            return std::nullopt;
        }
        int minutes = static_cast<int>(*off_hour * 60 + *off_minute);
        value.offset_minutes = text[pos] == '-' ? -minutes : minutes;
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the text invalid.
    if (pos != text.size()) {
        return std::nullopt;
    }
    if (value.second == 60) {
        // Only the last second of a UTC day can be a leap second.
        int utc_minutes = static_cast<int>(value.hour * 60 + value.minute) - value.offset_minutes;
        // The double remainder brings times before or after the UTC day back into 0 to 1439.
        // 20:59:60-03:00 gives 1259 + 180 = 1439 and is accepted; 05:29:60+05:30 gives -1, which
        // also becomes 1439.
        if (((utc_minutes % 1440) + 1440) % 1440 != 1439) {
            return std::nullopt;
        }
        // Second 60 never leaves the parser, so later code can count on 0 to 59. Any fraction that
        // was read is replaced.
        value.second = 59;
        value.nanosecond = 999'999'999;
    }
    return value;
}

std::string format_rfc3339(const OffsetDateTime& value) {
    if (value.year < 0 || value.year > 9999) {
        return {};
    }
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", value.year,
                          value.month, value.day, value.hour, value.minute, value.second);
    std::string out(buffer, static_cast<std::size_t>(n));
    if (value.nanosecond != 0) {
        // Nine padded digits keep the leading zeros that give the fraction its value: 5000000
        // becomes "005000000", then "005" once the zeros at the end are cut.
        std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(value.nanosecond));
        std::string fraction(buffer);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += "." + fraction;
    }
    if (value.offset_minutes == 0) {
        out += "Z";
    } else {
        // The sign is taken off first because division and remainder of a negative number would
        // both carry it. An offset of -90 prints as "-01:30".
        int minutes = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", value.offset_minutes < 0 ? '-' : '+',
                      minutes / 60, minutes % 60);
        out += buffer;
    }
    return out;
}

std::string format_rfc3339_utc(std::chrono::sys_seconds whole, std::uint32_t nanosecond) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps moments before 1970 on the right day: one second
    // before the epoch is 1969-12-31 at 23:59:59.
    auto day_start = floor<days>(whole);
    year_month_day date{day_start};
    hh_mm_ss<seconds> time{whole - day_start};
    OffsetDateTime value;
    value.year = static_cast<int>(date.year());
    value.month = static_cast<unsigned>(date.month());
    value.day = static_cast<unsigned>(date.day());
    value.hour = static_cast<unsigned>(time.hours().count());
    value.minute = static_cast<unsigned>(time.minutes().count());
    value.second = static_cast<unsigned>(time.seconds().count());
    value.nanosecond = nanosecond;
    return format_rfc3339(value);
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // Rounding down keeps the rest from being negative, so it can be stored unsigned. A quarter
    // second before the epoch becomes second -1 plus 750000000 nanoseconds.
    auto whole = floor<seconds>(moment);
    auto rest = duration_cast<nanoseconds>(moment - whole);
    return format_rfc3339_utc(sys_seconds{whole.time_since_epoch()},
                              static_cast<std::uint32_t>(rest.count()));
}

}  // namespace kestrova
