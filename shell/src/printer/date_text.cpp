/*
 * Reads, moves and writes dates by turning calendar fields into a count of seconds at UTC and
 * back. utc_seconds and from_utc_seconds are the two directions of that conversion, built on day
 * numbers, and changing an offset is one trip through both. Text is taken apart by a small cursor
 * that stops at the first mismatch, and a bad date gives an empty result or a failure, not an
 * exception. Nanoseconds travel beside the seconds unchanged, since offsets are whole seconds.
 */
#include "printer/date_text.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kestrova::printer {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day comes last, where it shifts no other month.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and yoe 399. Without the shift yoe would be negative before its cast to
    // unsigned.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March hold 153 days (31+30+31+30+31), and the integer division spreads them
    // in the right order. 1 March gives 0 and 1 January gives 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day zero to 1970-01-01. For that date
    // era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil: it finds the 400-year era, the year in it, then the month counted
// from March. The same rounding down is needed for days before the era that holds year 0.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 becomes 145999 and gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous March, so they get their calendar year
    // back here.
    return {y + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12 because it indexes the table; parse_rfc3339 tests it before calling.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Seconds of the instant since the epoch, at UTC.
std::int64_t utc_seconds(const OffsetDateTime& moment) {
    // The fields are local time, so the offset is subtracted: 12:00 at -03:00 has offset -10800
    // and counts as 15:00 UTC. The nanoseconds are left out and callers carry them along.
    return days_from_civil(moment.year, moment.month, moment.day) * kSecondsPerDay +
           moment.hour * 3600 + moment.minute * 60 + moment.second - moment.offset_seconds;
}

OffsetDateTime from_utc_seconds(std::int64_t seconds, std::uint32_t nanosecond,
                                std::int32_t offset_seconds) {
    std::int64_t local = seconds + offset_seconds;
    std::int64_t days = local / kSecondsPerDay;
    std::int64_t of_day = local % kSecondsPerDay;
    // Before 1970 the remainder can be negative, so a day is borrowed. Second -1 at UTC becomes
    // day -1 and 86399, which is 1969-12-31 23:59:59.
    if (of_day < 0) {
        of_day += kSecondsPerDay;
        --days;
    }
    CivilDate date = civil_from_days(days);
    OffsetDateTime moment;
    moment.year = static_cast<std::int32_t>(date.year);
    moment.month = static_cast<std::uint8_t>(date.month);
    moment.day = static_cast<std::uint8_t>(date.day);
    moment.hour = static_cast<std::uint8_t>(of_day / 3600);
    moment.minute = static_cast<std::uint8_t>(of_day / 60 % 60);
    moment.second = static_cast<std::uint8_t>(of_day % 60);
    moment.nanosecond = nanosecond;
    moment.offset_seconds = offset_seconds;
    return moment;
}

// A cursor over the text being read.
struct Reader {
    std::string_view text;
    std::size_t pos = 0;

    // Reads exactly `count` digits. On failure the position does not move, but `value` may already
    // have been overwritten, so callers use it only after success.
    bool digits(std::size_t count, unsigned& value) {
        if (pos + count > text.size()) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        pos += count;
        return true;
    }
    bool literal(char expected) {
        if (pos < text.size() && text[pos] == expected) {
            ++pos;
            return true;
        }
        return false;
    }
    // `upper` must be a capital ASCII letter, as the lower case form is computed from it.
    bool literal_any_case(char upper) {
        return literal(upper) || literal(static_cast<char>(upper - 'A' + 'a'));
    }
    bool digit(unsigned& value) { return digits(1, value); }
    bool at_end() const { return pos == text.size(); }
};

std::string two_digits(unsigned value) {
    // Two digits and the terminator fit because the value is reduced modulo 100.
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
    return buffer;
}

std::string four_digit_year(std::int32_t year) {
    char buffer[16];
    if (year < 0) {
        // The sign is written apart from the digits because %04d counts it in the width: -5 would
        // give "-005" instead of "-0005".
        std::snprintf(buffer, sizeof buffer, "-%04d", -year);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d", year);
    }
    return buffer;
}

}  // namespace

std::int32_t current_local_offset() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    long offset = 0;
#ifdef _WIN32
    if (_localtime64_s(&local, &now) != 0) {
        return 0;
    }
    // Reads the local clock fields back as if they were UTC, so the difference from `now` is the
    // offset. At 15:00 UTC with a local clock of 12:00 it is -10800.
    __time64_t as_utc = _mkgmtime64(&local);
    if (as_utc == -1) {
        return 0;
    }
    offset = static_cast<long>(as_utc - now);
#else
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    offset = local.tm_gmtoff;
#endif
    if (std::labs(offset) >= 26 * 3600) {
        return 0;
    }
    return static_cast<std::int32_t>(offset);
}

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
    Reader in{text};
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The tests run left to right and stop at the first mismatch, so each field is read where the
    // previous one ended. Only the shape is checked here; the ranges wait until second 60 has been
    // dealt with.
    if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') ||
        !in.digits(2, day) || !in.literal_any_case('T') || !in.digits(2, hour) ||
        !in.literal(':') || !in.digits(2, minute) || !in.literal(':') || !in.digits(2, second)) {
        return std::nullopt;
    }
    std::uint32_t nanosecond = 0;
    if (in.literal('.')) {
        unsigned digit = 0;
        // A point must be followed by at least one digit.
        if (!in.digit(digit)) {
            return std::nullopt;
        }
        // Digits past the ninth are read and ignored.
        std::uint32_t weight = 100000000;
        nanosecond = digit * weight;
        while (in.digit(digit)) {
            // The ninth digit has weight 1, and the next division makes the weight 0, so later
            // digits add nothing. ".25" gives 200000000 + 50000000.
            weight /= 10;
            nanosecond += digit * weight;
        }
    }
    std::int32_t offset = 0;
    if (!in.literal_any_case('Z')) {
        bool negative = false;
        if (in.literal('-')) {
            negative = true;
        } else if (!in.literal('+')) {
            return std::nullopt;
        }
        unsigned offset_hour = 0, offset_minute = 0;
        if (!in.digits(2, offset_hour) || offset_hour > 23 || !in.literal(':') ||
            !in.digits(2, offset_minute) || offset_minute > 59) {
            return std::nullopt;
        }
        offset = static_cast<std::int32_t>(offset_hour * 3600 + offset_minute * 60);
        if (negative) {
            offset = -offset;
        }
    }
    if (!in.at_end()) {
        return std::nullopt;
    }
    // A leap second stands for the last nanosecond of its minute, and only where one can
    // occur: 23:59:60 UTC on the last day of a month.
    bool leap_second = second == 60;
    if (leap_second) {
        // Second 60 becomes 59 so that it passes the range check below and fits the day
        // arithmetic. A fraction given in the text is replaced.
        second = 59;
        nanosecond = 999999999;
    }
    // The month is tested before days_in_month uses it as an index, so this order must stay.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    OffsetDateTime moment;
    moment.year = static_cast<std::int32_t>(year);
    moment.month = static_cast<std::uint8_t>(month);
    moment.day = static_cast<std::uint8_t>(day);
    moment.hour = static_cast<std::uint8_t>(hour);
    moment.minute = static_cast<std::uint8_t>(minute);
    moment.second = static_cast<std::uint8_t>(second);
    moment.nanosecond = nanosecond;
    moment.offset_seconds = offset;
    if (leap_second) {
        // The rule for leap seconds holds at UTC, not at the written offset:
        // 2016-12-31T20:59:60-03:00 is 23:59:59 UTC on the last day of December here, and is
        // accepted.
        OffsetDateTime utc = from_utc_seconds(utc_seconds(moment), nanosecond, 0);
        if (utc.hour != 23 || utc.minute != 59 || utc.second != 59 ||
            utc.day != days_in_month(utc.year, utc.month)) {
            return std::nullopt;
        }
    }
    return moment;
}

std::optional<OffsetDateTime> to_offset(const OffsetDateTime& moment, std::int32_t offset_seconds) {
    OffsetDateTime moved = from_utc_seconds(utc_seconds(moment), moment.nanosecond, offset_seconds);
    if (moved.year < -9999 || moved.year > 9999) {
        return std::nullopt;
    }
    return moved;
}

OffsetDateTime now_at_offset(std::int32_t offset_seconds) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Rounding down, not toward zero, keeps the remaining nanoseconds between 0 and 999999999 even
    // for a clock set before 1970, as the unsigned cast needs.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return from_utc_seconds(seconds.count(), static_cast<std::uint32_t>(nanos.count()),
                            offset_seconds);
}

std::int64_t unix_seconds(const OffsetDateTime& moment) { return utc_seconds(moment); }

Outcome<std::string> write_rfc3339(const OffsetDateTime& moment) {
    if (moment.year < 0 || moment.year > 9999) {
        return fail("el ano " + std::to_string(moment.year) + " no se puede escribir en RFC 3339");
    }
    std::int32_t offset = moment.offset_seconds;
    std::int32_t magnitude = offset < 0 ? -offset : offset;
    if (magnitude >= 24 * 3600) {
        return fail("el desfase de " + std::to_string(offset) +
                    " segundos no se puede escribir en RFC 3339 (24 horas o mas)");
    }
    if (magnitude % 60 != 0) {
        return fail("el desfase de " + std::to_string(offset) +
                    " segundos no se puede escribir en RFC 3339 (tiene segundos)");
    }
    std::string text = four_digit_year(moment.year) + "-" + two_digits(moment.month) + "-" +
                       two_digits(moment.day) + "T" + two_digits(moment.hour) + ":" +
                       two_digits(moment.minute) + ":" + two_digits(moment.second);
    if (moment.nanosecond != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(moment.nanosecond));
        std::string digits = fraction;
        // The zero padding keeps the place value while trailing zeros go: 5000000 gives
        // "005000000" and then "005". A nonzero value leaves at least one digit, so no bare point
        // is written.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    if (offset == 0) {
        text += "Z";
    } else {
        text += offset < 0 ? "-" : "+";
        // Uses the magnitude because the sign is already written: -12600 gives 12600, then 03 and
        // 210 % 60 = 30, so "-03:30".
        text += two_digits(static_cast<unsigned>(magnitude / 3600)) + ":" +
                two_digits(static_cast<unsigned>(magnitude / 60 % 60));
    }
    return text;
}

// With a local offset of -03:00, "2024-05-01T15:00:00Z" prints as "01/05/2024 12:00:00". The
// fraction and the offset are not printed.
std::string format_ticket_datetime(std::string_view text) {
    auto parsed = parse_rfc3339(text);
    if (!parsed) {
        return std::string(text);
    }
    auto local = to_offset(*parsed, current_local_offset());
    if (!local) {
        return std::string(text);
    }
    return two_digits(local->day) + "/" + two_digits(local->month) + "/" +
           four_digit_year(local->year) + " " + two_digits(local->hour) + ":" +
           two_digits(local->minute) + ":" + two_digits(local->second);
}

}  // namespace kestrova::printer
