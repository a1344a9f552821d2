#include "lib/text.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n/tmp/a b \n", "/tmp/a b"},
        {"\u00a0\u3000/tmp/x\u2003\u202f", "/tmp/x"},  // no-break, ideographic, em spaces
        {"\u0085ruta\u2028", "ruta"},                  // next line, line separator
        {"\u200bruta\u200b", "\u200bruta\u200b"},      // zero-width space is not White_Space
        {"\ufeffruta", "\ufeffruta"},                  // nor is the byte-order mark
        {"  ca\u00f1a  ", "ca\u00f1a"},
        {" \xff ", "\xff"},  // invalid bytes are kept, not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

TEST(Text, StrictUtf8RejectsOverlongSurrogatesAndCutSequences) {
    EXPECT_TRUE(is_valid_utf8("acentos: \u00e1\u00e9\u00ed\u00f3\u00fa \u00f1 \U0001F600"));
    EXPECT_TRUE(is_valid_utf8(""));
    for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3",
                            "caf\xe9", "\x80", "\xfe"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(Text, LossyDecodingReplacesEachBrokenSequence) {
    EXPECT_EQ(decode_utf8_lossy("a\xffz"), U"a\uFFFDz");
    EXPECT_EQ(decode_utf8_lossy("\xe2\x82"), U"\uFFFD");  // one cut sequence, one replacement
    EXPECT_EQ(encode_utf8(decode_utf8_lossy("\u00f1\U0001F600")), "\u00f1\U0001F600");
}

}  // namespace
}  // namespace kestrova
