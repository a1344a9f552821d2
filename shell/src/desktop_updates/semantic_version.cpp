/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the right, first build
 * metadata, then pre-release, and what remains must be three numbers. Identifiers stay as text, so
 * digit strings of any length can be compared without overflow. The ordering goes through the
 * numbers, then the pre-release, and lastly the build metadata, so two versions are equal only
 * when their build parts match as well.
 */
#include "semantic_version.hpp"

#include <algorithm>

#include "decimal.hpp"

namespace kestrova {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The empty test is needed because all_of is true for an empty range.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A number part: digits only, no leading zero unless it is "0", and it must fit.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.size() > 1 && text[0] == '0') {
        return std::nullopt;
    }
    return parse_decimal_digits(text);
}

// Empty parts are kept: "1..2" gives three parts and an empty text gives one, which lets callers
// refuse them. The parts are views into `text` and last only as long as its characters.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// Identifiers of a pre-release (numeric ones without leading zeros) or of build metadata
// (any digits allowed).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_without_leading_zero) {
    std::vector<std::string> out;
    for (auto part : split(text, '.')) {
        // A "-" or "+" with nothing after it ends here, because its empty text still yields one
        // empty part.
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return std::nullopt;
        }
        // "rc.01" is refused and "rc.0" accepted. "01a" also passes, since it is not a number.
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
            return std::nullopt;
        }
        out.emplace_back(part);
    }
    return out;
}

// Numeric identifiers compare by value (longer digit strings are larger once leading zeros are
// gone), and rank below alphanumeric ones, which compare as ASCII text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        auto strip = [](const std::string& s) {
            auto first = s.find_first_not_of('0');
            return first == std::string::npos ? std::string_view()
                                              : std::string_view(s).substr(first);
        };
        auto sa = strip(a);
        auto sb = strip(b);
        // Without leading zeros the longer number is the larger, so "10" ranks above "9". At equal
        // length, text order and number order agree.
        if (sa.size() != sb.size()) {
            return sa.size() <=> sb.size();
        }
        if (auto c = sa.compare(sb); c != 0) {
            return c <=> 0;
        }
        // Equal values with different zeros still get an order: "01" comes before "001". Among
        // parsed versions this arises only in build metadata, as pre-releases refuse such zeros.
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) {
            return c;
        }
    }
    // When one list starts with all of the other, the longer one is larger: "alpha" comes before
    // "alpha.1".
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '.';
        out += parts[i];
    }
    return out;
}

}  // namespace

// Empty lists add no separator, so a plain release prints as just "1.2.3".
std::string SemanticVersion::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        out += "-" + join(pre_release);
    }
    if (!build.empty()) {
        out += "+" + join(build);
    }
    return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The "+" must be cut first, because build metadata may contain "-": in "1.0.0+a-b" the dash
    // does not start a pre-release. A second "+" is refused, as it is not an identifier character.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // Only the first "-" separates, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        version.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto numbers = split(text, '.');
    if (numbers.size() != 3) {
        return std::nullopt;
    }
    auto major = parse_number(numbers[0]);
    auto minor = parse_number(numbers[1]);
    auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its own pre-releases, so 1.0.0-rc.1 comes before 1.0.0. The list
    // comparison alone would say the opposite, since an empty list is the shorter one.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifier_lists(a.pre_release, b.pre_release); c != 0) return c;
    // Build metadata breaks the last tie, and having none ranks lowest: 1.0.0 comes before
    // 1.0.0+1.
    return compare_identifier_lists(a.build, b.build);
}

}  // namespace kestrova
