/*
 * Lowercases UTF-8 text one code point at a time, using tables pulled in from an include. The text
 * is decoded into a vector first, because the capital sigma needs to look both back and ahead.
 * Each code then takes the first rule that fits: sigma by context, a mapping to several codes, a
 * mapping to one code, or itself unchanged.
 */
#include "printer/unicode_lower.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "printer/utf8.hpp"

namespace kestrova::printer {

namespace {

struct SimpleLower {
    char32_t code;
    char32_t lower;
};

// Only the first `length` entries of `lower` are written out.
struct SpecialLower {
    char32_t code;
    char32_t lower[3];
    std::uint8_t length;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "printer/lowercase_table.inc"

// Needs ranges sorted and not overlapping, with both ends inclusive. The last range starting at or
// before the code is the only candidate: with 10-20 and 30-40, code 25 lands on 10-20 and fails
// against its end.
template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t code) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), code,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && code <= std::prev(it)->last;
}

bool is_cased(char32_t code) { return in_ranges(kCased, code); }
bool is_case_ignorable(char32_t code) { return in_ranges(kCaseIgnorable, code); }

// Skips case-ignorable code points and tells whether the next one is cased.
template <class Iterator>
bool case_ignorable_then_cased(Iterator begin, Iterator end) {
    auto it = std::find_if(begin, end, [](char32_t c) { return !is_case_ignorable(c); });
    return it != end && is_cased(*it);
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

}  // namespace

std::string unicode_lowercase(std::string_view text) {
    std::vector<char32_t> codes;
    codes.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        codes.push_back(utf8::next(text, pos));
    }
    std::string lowered;
    lowered.reserve(text.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        char32_t code = codes[i];
        // The reverse iterator starts just before the sigma: with 5 codes and i = 2, rbegin() + 3
        // is codes[1].
        if (code == kCapitalSigma) {
            // Final when a cased letter precedes it and none follows (case-ignorables skipped).
            bool final =
                case_ignorable_then_cased(codes.rbegin() + (codes.size() - i), codes.rend()) &&
                !case_ignorable_then_cased(codes.begin() + i + 1, codes.end());
            utf8::append(lowered, final ? kFinalSigma : kSmallSigma);
            continue;
        }
        auto special = std::find_if(std::begin(kSpecialLower), std::end(kSpecialLower),
                                    [code](const SpecialLower& s) { return s.code == code; });
        if (special != std::end(kSpecialLower)) {
            for (std::uint8_t k = 0; k < special->length; ++k) {
                utf8::append(lowered, special->lower[k]);
            }
            continue;
        }
        // Binary search, so kSimpleLower must stay in ascending order of code; lower_bound may
        // stop at a larger code, hence the equality check.
        auto simple = std::lower_bound(std::begin(kSimpleLower), std::end(kSimpleLower), code,
                                       [](const SimpleLower& s, char32_t c) { return s.code < c; });
        bool mapped = simple != std::end(kSimpleLower) && simple->code == code;
        utf8::append(lowered, mapped ? simple->lower : code);
    }
    return lowered;
}

}  // namespace kestrova::printer
