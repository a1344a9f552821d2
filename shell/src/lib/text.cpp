#include "text.hpp"

// Cross builds that carry no simdjson (the Windows printer probe) keep the byte-by-byte check.
#if __has_include(<simdjson.h>)
#include <simdjson.h>
#define KESTROVA_TEXT_HAS_SIMDJSON 1
#endif

#include <cstdint>

namespace kestrova {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

struct Decoded {
    char32_t code_point;
    std::size_t length;  // bytes taken; 1 for an invalid sequence
    bool valid;
};

// One code point at `at`. Invalid input takes the maximal subpart the WHATWG decoder takes, so
// lossy decoding yields the same number of replacement characters as a browser.
Decoded decode_one(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t first = byte(at);
    if (first < 0x80) return {first, 1, true};
    std::size_t needed = 0;
    char32_t value = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        needed = 1;
        value = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        needed = 2;
        value = first & 0x0F;
        if (first == 0xE0) lower = 0xA0;
        if (first == 0xED) upper = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        needed = 3;
        value = first & 0x07;
        if (first == 0xF0) lower = 0x90;
        if (first == 0xF4) upper = 0x8F;  // nothing past U+10FFFF
    } else {
        return {0xFFFD, 1, false};
    }
    std::size_t length = 1;
    for (std::size_t i = 0; i < needed; ++i) {
        if (at + length >= bytes.size()) return {0xFFFD, length, false};
        std::uint8_t next = byte(at + length);
        if (next < lower || next > upper) return {0xFFFD, length, false};
        lower = 0x80;
        upper = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++length;
    }
    return {value, length, true};
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_one(text, begin);
        if (!d.valid || !is_white_space(d.code_point)) break;
        begin += d.length;
    }
    // Walk forward remembering where the last non-blank code point ends: UTF-8 cannot be
    // decoded backwards safely when it may be invalid.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        auto d = decode_one(text, at);
        at += d.length;
        if (!d.valid || !is_white_space(d.code_point)) end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

bool is_valid_utf8(std::string_view bytes) {
    // The same strict check as decoding one by one (no overlong forms, surrogates or code points
    // past U+10FFFF), at memory speed: whole files of hundreds of megabytes go through it.
#ifdef KESTROVA_TEXT_HAS_SIMDJSON
    return simdjson::validate_utf8(bytes.data(), bytes.size());
#else
    for (std::size_t at = 0; at < bytes.size();) {
        auto d = decode_one(bytes, at);
        if (!d.valid) return false;
        at += d.length;
    }
    return true;
#endif
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        auto d = decode_one(bytes, at);
        out.push_back(d.code_point);
        at += d.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) append_utf8(out, c);
    return out;
}

}  // namespace kestrova
