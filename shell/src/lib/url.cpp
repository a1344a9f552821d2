/*
 * Turns text into the parts of an absolute URL and joins those parts back into text. parse_url
 * cleans the input and hands it to a Parser, which looks at one code point at a time, lets its
 * current state decide what that code point means, and fills a ParsedUrl that is returned only if
 * no step fails. A host is gathered raw and then normalised as a whole, as a domain, an IPv4 or
 * IPv6 address or opaque text, while user info, path, query and fragment are percent-encoded as
 * they are stored. The ParsedUrl accessors rely on that and only concatenate.
 */
#include "url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "text.hpp"

// The basic URL parser of the URL Standard, for absolute URLs only: there is never a base URL
// or a state override here, so the states that exist only for those are left out. Validation
// errors that do not end the parse are not reported.

namespace kestrova {

namespace {

// Lies above U+10FFFF, so no character of the input can equal it. in_set answers true for it, so
// callers must test for it before they encode.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// Needs a character that is_ascii_hex accepts, since nothing is checked here: 'B' is lowered to
// 'b', and 'b' - 'a' + 10 gives 11.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// --- Percent-encode sets -------------------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The sets build on each other: whatever is added to query also reaches special_query, path and
// userinfo. fragment stands apart, escaping '`' but not '#'. '%' is in none of them, so escapes
// already present in the input pass through and "%20" does not turn into "%2520".
bool in_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // C0 controls and everything past '~'
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return in_set(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::userinfo:
            // The range from '[' to '^' covers '[', '\\', ']' and '^'.
            return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// A character outside the set is at most '~', so the cast to one byte loses nothing. The others
// are escaped byte by byte in UTF-8: U+00E9 is the bytes C3 A9 and comes out as "%C3%A9".
void percent_encode_into(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
}

std::string percent_encode(std::u32string_view text, EncodeSet set) {
    std::string out;
    for (char32_t c : text) percent_encode_into(out, c, set);
    return out;
}

// Makes a single pass and never looks again at what it has written, so "%2541" gives "%41" and not
// "A". A '%' without two hex digits after it is copied as it stands.
std::string percent_decode(std::string_view bytes) {
    auto hex_at = [&](std::size_t i) {
        return i < bytes.size() && is_ascii_hex(static_cast<unsigned char>(bytes[i]));
    };
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // hex_at also checks the bound, so a '%' in the last two places falls to the plain copy.
        if (bytes[i] == '%' && hex_at(i + 1) && hex_at(i + 2)) {
            int high = hex_value(static_cast<unsigned char>(bytes[i + 1]));
            int low = hex_value(static_cast<unsigned char>(bytes[i + 2]));
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

// --- Schemes -------------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
    // The comparison is exact, so the scheme must already be lower-case; the Parser lowers each
    // letter as it collects the scheme.
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// --- Hosts ---------------------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
    // '%' is not listed because an opaque host may keep its escapes; the domain check below adds
    // it.
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Applied after percent-decoding, so a '%' found here is one that decoding left behind or
// produced, and the host is refused.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// nullopt: not a number; a value past 2^32 is clamped, since any such part fails anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // This is what makes an empty part in the middle of an address, as in "1..2", fail in
    // parse_ipv4.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only a prefix was given: "0x" counts as zero. A lone "0" does not get here, since its single
    // character leaves it decimal.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        int digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            // A digit outside the radix ends the attempt: "08" is read as octal because of its
            // leading zero, and 8 is no octal digit.
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping after each digit keeps the next multiplication by at most 16 far from overflow,
        // however long the text is. The clamped 2^40 still exceeds the largest limit in
        // parse_ipv4, 2^32, so it is refused there.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Gives at least one part, so callers may use back() at once: "" gives one empty part and "a..b"
// gives "a", "" and "b". The parts are views into the text and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host must be an IPv4 address. Once this is true, parse_host accepts no other
// reading: "1.2.3.4.5" is refused rather than kept as a name. One trailing dot is ignored, so
// "1.2.3.4." counts as well.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_on_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // With n parts the last one has 5 - n bytes to fill: four parts give the limit 2^8, two give
    // 2^24 and one gives 2^32. The count is between 1 and 4 here, so the shift stays between 8 and
    // 32.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// Takes the text between the brackets and returns the address in its shortest form with the
// brackets put back. The first loop fills the pieces from left to right; if "::" was met, the
// pieces after it are then moved to the right end. compress holds the index of the first piece
// after "::", and piece_index the next one to fill.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };

    if (at(pointer) == ':') {
        // A leading ':' is only valid as half of "::".
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        // The "::" itself takes up one zero piece, so an address with eight written pieces and a
        // "::" fails the check for a full array.
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != kEof) {
        if (piece_index == 8) return std::nullopt;
        if (at(pointer) == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal are really the first decimal number of an IPv4
            // tail, so the pointer goes back to read them again.
            pointer -= static_cast<std::size_t>(length);
            // The IPv4 tail fills two pieces, so it must start at index 6 or lower; this also
            // keeps the writes below inside the array.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) return std::nullopt;
                while (is_ascii_digit(at(pointer))) {
                    unsigned number = at(pointer) - '0';
                    if (!ipv4_piece) {
                        // A number that is 0 so far may take no further digit, so "0" is accepted
                        // and "01" is not.
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                pieces[piece_index] =
                    static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single ':' at the end promises a piece that never comes. In "1::" the next
            // character is another ':', which the top of the loop takes as the compression.
            if (at(pointer) == kEof) return std::nullopt;
        } else if (at(pointer) != kEof) {
            return std::nullopt;
        }
        pieces[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // For "1::2" the pieces are 1, 0, 2, with compress at 2 and piece_index at 3. One swap
        // exchanges index 7 with index 2, which leaves 1, six zeros and 2. Going from the last
        // piece down keeps the moved pieces in order.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(pieces[piece_index], pieces[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> run_start;
    // Starting at 1 with a strict comparison below leaves a single zero piece alone and lets the
    // earlier of two equal runs win: 1:0:0:2:0:0:3:4 becomes "[1::2:0:0:3:4]".
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && pieces[i] == 0) continue;
        // The first piece that is not zero ends the skipping, so zeros after the chosen run are
        // written out.
        ignore_zero = false;
        if (run_start && *run_start == i) {
            // Past the start, the piece before has already written one ':', so a second one
            // completes the "::".
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string hex;
        std::uint16_t piece = pieces[i];
        // The body runs at least once, so a zero piece is written as "0"; leading zeros are never
        // produced.
        do {
            hex.insert(hex.begin(), kHex[piece & 0xF]);
            piece = static_cast<std::uint16_t>(piece >> 4);
        } while (piece != 0);
        out += hex;
        if (i != 7) out.push_back(':');
    }
    return out + "]";
}

// ASCII domains without "xn--" labels only need lower-casing; anything else goes through
// IDNA (UTS #46 non-transitional processing) of libidn2.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // The result may still hold forbidden characters: parse_host checks them afterwards, whichever
    // way the conversion went.
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    bool has_ace_label = false;
    if (ascii) {
        for (auto label : split_on_dots(domain)) {
            if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
                (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-') {
                has_ace_label = true;
            }
        }
    }
    if (ascii && !has_ace_label) {
        std::string lower = domain;
        for (char& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        return lower;
    }
    char* converted = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // libidn2 allocates the result, so its own idn2_free must release it. Taking ownership before
    // the checks covers the failure return too.
    std::unique_ptr<char, decltype(&idn2_free)> owner(converted, &idn2_free);
    if (rc != IDN2_OK || converted == nullptr || converted[0] == '\0') return std::nullopt;
    return std::string(converted);
}

// An opaque host is neither decoded nor lower-cased: "EX%41" stays "EX%41", and only controls and
// characters past '~' are escaped.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    return percent_encode(input, EncodeSet::c0_control);
}

// is_opaque is true for schemes that are not special. The brackets are looked at first, so an IPv6
// address is parsed the same way under any scheme.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here as well, its last character being '[', so at least two characters
        // remain and the length below cannot wrap around.
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    // Percent-decoded bytes are read as UTF-8 again; invalid bytes become U+FFFD, which no
    // domain may hold.
    std::string domain = encode_utf8(decode_utf8_lossy(percent_decode(encode_utf8(input))));
    // The order matters: the forbidden characters are looked for after decoding and conversion, so
    // "a%2Fb" is refused for the '/' it turns into, and the number test sees the final ASCII
    // digits.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    for (char32_t c : decode_utf8_lossy(*ascii_domain)) {
        if (is_forbidden_domain_code_point(c)) return std::nullopt;
    }
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return ascii_domain;
}

// --- Paths ---------------------------------------------------------------------------------

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) !=
            ascii_lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The escaped forms count as dots too, so "%2E" cannot keep a dot segment in the path.
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
           ascii_iequals(s, "%2e%2e");
}

// '|' is an older way to write the ':' of a drive; the path state replaces it when it stores the
// first segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// --- The state machine ---------------------------------------------------------------------

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

std::u32string preprocess(std::string_view input) {
    std::u32string text = decode_utf8_lossy(input);
    auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_c0_or_space(text[begin])) ++begin;
    while (end > begin && is_c0_or_space(text[end - 1])) --end;
    std::u32string out;
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = text[i];
        if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
    }
    return out;
}

// Good for one run: the state, the buffers and the flags are not reset. A step that wants the next
// state to see the same code point moves pointer_ back by one, which the increment in run() then
// undoes.
class Parser {
  public:
    explicit Parser(std::u32string input) : input_(std::move(input)) {}

    std::optional<ParsedUrl> run() {
        // The pointer walks one past the end, where c is the end-of-file code point.
        for (pointer_ = 0;; ++pointer_) {
            char32_t c = at(pointer_);
            if (!step(c)) return std::nullopt;
            // Tested after the step on purpose: a step that moved the pointer back from the end
            // makes the loop go on, so the next state also gets to handle the end of the input.
            if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        }
        return url_;
    }

  private:
    char32_t at(std::ptrdiff_t i) const {
        return (i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size())) ? input_[i] : kEof;
    }
    // What follows the current code point, for looking ahead. The view points into input_, which
    // does not change during the parse.
    std::u32string_view remaining() const {
        std::size_t next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? std::u32string_view(input_).substr(next)
                                    : std::u32string_view();
    }
    bool special() const { return is_special_scheme(url_.scheme); }

    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path[0])) {
            return;
        }
        if (!url_.path.empty()) url_.path.pop_back();
    }

    // One code point; false ends the parse with failure.
    bool step(char32_t c) {
        switch (state_) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer_.push_back(ascii_lower(c));
                    state_ = State::scheme;
                    return true;
                }
                return false;  // no scheme: without a base URL this is no URL

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_.push_back(ascii_lower(c));
                    return true;
                }
                if (c != ':') return false;
                url_.scheme = encode_utf8(buffer_);
                buffer_.clear();
                if (url_.scheme == "file") {
                    state_ = State::file;
                } else if (special()) {
                    state_ = State::special_authority_slashes;
                } else if (!remaining().empty() && remaining().front() == '/') {
                    state_ = State::path_or_authority;
                    ++pointer_;
                } else {
                    // No slash follows the scheme, as in "mailto:x": the rest is kept as one text
                    // and is not split into segments.
                    url_.has_opaque_path = true;
                    state_ = State::opaque_path;
                }
                return true;

            case State::special_authority_slashes:
                if (c == '/' && !remaining().empty() && remaining().front() == '/') {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                state_ = State::special_authority_ignore_slashes;
                return true;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --pointer_;
                }
                return true;

            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return true;

            case State::authority:
                if (c == '@') {
                    // An earlier '@' turned out to belong to the user info, so it is put back in
                    // escaped form. For "a@b@host" the username is "a" after the first '@' and
                    // "a%40b" after the second.
                    if (at_sign_seen_) buffer_ = U"%40" + buffer_;
                    at_sign_seen_ = true;
                    for (char32_t b : buffer_) {
                        // Only the first ':' separates the name from the password; later ones are
                        // stored as "%3A".
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen_ ? url_.password : url_.username, b,
                                            EncodeSet::userinfo);
                    }
                    buffer_.clear();
                    return true;
                }
                if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen_ && buffer_.empty()) return false;
                    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::host;
                    return true;
                }
                buffer_.push_back(c);
                return true;

            case State::host:
                // Colons inside brackets belong to an IPv6 address; only one outside them starts
                // the port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return false;
                    auto host = parse_host(buffer_, !special());
                    if (!host) return false;
                    url_.host = std::move(host);
                    buffer_.clear();
                    state_ = State::port;
                    return true;
                }
                if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    --pointer_;
                    if (special() && buffer_.empty()) return false;
                    auto host = parse_host(buffer_, !special());
                    if (!host) return false;
                    url_.host = std::move(host);
                    buffer_.clear();
                    state_ = State::path_start;
                    return true;
                }
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_.push_back(c);
                return true;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer_.push_back(c);
                    return true;
                }
                if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    // A ':' with no digits after it leaves the port unset.
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t digit : buffer_) {
                            port = port * 10 + (digit - '0');
                            // Checked after every digit, so a long run of digits cannot overflow
                            // the 32-bit value. Leading zeros are harmless: "080" is 80.
                            if (port > 65535) return false;
                        }
                        auto fallback = default_port(url_.scheme);
                        if (fallback && *fallback == port) {
                            url_.port.reset();
                        } else {
                            url_.port = static_cast<std::uint16_t>(port);
                        }
                        buffer_.clear();
                    }
                    state_ = State::path_start;
                    --pointer_;
                    return true;
                }
                return false;

            case State::file:
                url_.scheme = "file";
                // A file URL has an empty host rather than none, which makes href() write the "//"
                // even for "file:/x".
                url_.host = "";
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return true;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return true;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    std::string text = encode_utf8(buffer_);
                    // The buffer is looked at before any host parsing, which would refuse the ':'
                    // or '|' in it.
                    if (is_windows_drive_letter(text)) {
                        // "file://C:/" keeps the drive letter in the path, not as a host.
                        path_buffer_ = percent_encode(buffer_, EncodeSet::path);
                        buffer_.clear();
                        state_ = State::path;
                    } else if (buffer_.empty()) {
                        url_.host = "";
                        state_ = State::path_start;
                    } else {
                        auto host = parse_host(buffer_, false);
                        if (!host) return false;
                        if (*host == "localhost") host = "";
                        url_.host = std::move(host);
                        buffer_.clear();
                        state_ = State::path_start;
                    }
                    return true;
                }
                buffer_.push_back(c);
                return true;

            case State::path_start:
                if (special()) {
                    state_ = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    url_.query = "";
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (c != kEof) {
                    state_ = State::path;
                    if (c != '/') --pointer_;
                }
                return true;

            case State::path: {
                bool slash = c == '/' || (special() && c == '\\');
                if (c == kEof || slash || c == '?' || c == '#') {
                    std::string segment = std::move(path_buffer_);
                    // A moved-from string has an unspecified value, so it is emptied before the
                    // next segment is collected.
                    path_buffer_.clear();
                    if (is_double_dot_segment(segment)) {
                        shorten_path();
                        // A dot segment at the end still leaves a trailing slash: "/a/.." removes
                        // "a", then adds an empty segment, and the path is "/". With a slash after
                        // the dots, the next segment does that job.
                        if (!slash) url_.path.emplace_back();
                    } else if (is_single_dot_segment(segment)) {
                        if (!slash) url_.path.emplace_back();
                    } else {
                        if (url_.scheme == "file" && url_.path.empty() &&
                            is_windows_drive_letter(segment)) {
                            segment[1] = ':';
                        }
                        url_.path.push_back(std::move(segment));
                    }
                    if (c == '?') {
                        // The query and fragment states dereference these optionals, so each
                        // change to one of those states must set the value first. An empty value
                        // also records that the '?' or '#' was there.
                        url_.query = "";
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    }
                    return true;
                }
                percent_encode_into(path_buffer_, c, EncodeSet::path);
                return true;
            }

            case State::opaque_path:
                if (c == '?') {
                    url_.query = "";
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (c != kEof) {
                    percent_encode_into(url_.opaque_path, c, EncodeSet::c0_control);
                }
                return true;

            case State::query:
                if (c == '#' || c == kEof) {
                    *url_.query += percent_encode(
                        buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer_.clear();
                    if (c == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    }
                    return true;
                }
                buffer_.push_back(c);
                return true;

            case State::fragment:
                if (c != kEof) percent_encode_into(*url_.fragment, c, EncodeSet::fragment);
                return true;
        }
        return false;
    }

    std::u32string input_;
    // Signed, because steps subtract from it and at() compares it with zero.
    std::ptrdiff_t pointer_ = 0;
    State state_ = State::scheme_start;
    // Raw code points of the part being read. Each state must leave it empty for the next one,
    // since the authority state uses its length to compute how far to go back.
    std::u32string buffer_;
    // The current path segment, already encoded; file_host fills it in advance when it finds a
    // drive letter.
    std::string path_buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    ParsedUrl url_;
};

}  // namespace

bool ParsedUrl::is_special() const { return is_special_scheme(scheme); }

std::string ParsedUrl::protocol() const { return scheme + ":"; }

// Does not tell a missing host from an empty one; read host itself where that matters.
std::string ParsedUrl::hostname() const { return host.value_or(""); }

std::string ParsedUrl::port_text() const { return port ? std::to_string(*port) : ""; }

std::string ParsedUrl::host_and_port() const {
    if (!host) return "";
    return port ? *host + ":" + std::to_string(*port) : *host;
}

// Each segment brings its own leading slash, so one empty segment gives "/" and no segments give
// "".
std::string ParsedUrl::pathname() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string ParsedUrl::search() const { return (query && !query->empty()) ? "?" + *query : ""; }

std::string ParsedUrl::hash() const {
    return (fragment && !fragment->empty()) ? "#" + *fragment : "";
}

std::string ParsedUrl::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // The '@' is written if either part is present: a password alone gives ":p@", a name alone
        // "u@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host_and_port();
    }
    // Without a host, a path whose first segment is empty would start with "//" and be read back
    // as a host. For the segments "" and "b" this writes "a:/.//b", and parsing that drops the "."
    // segment and gives the same path again.
    if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<ParsedUrl> parse_url(std::string_view input) {
    return Parser(preprocess(input)).run();
}

}  // namespace kestrova
