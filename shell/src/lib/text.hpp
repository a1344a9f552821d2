#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Leading and trailing white space removed, as Unicode's White_Space property defines it
// (tabs, line ends, no-break and ideographic spaces...); inner white space stays.
std::string trim_white_space(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequences.
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, each invalid sequence becoming U+FFFD, as browsers read text.
std::u32string decode_utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

}  // namespace kestrova
