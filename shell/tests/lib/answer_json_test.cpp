/*
 * Compares the text that dump_answer writes for JSON values with fixed strings or with the JSON
 * library's own dump. Key orders are registered through free functions and dump_answer is given
 * just the value, so an order has to be registered before the dump that relies on it. Strings and
 * numbers are held against the library over edge cases and, for broken UTF-8, over systematic byte
 * combinations. The last test builds a real command answer and checks how its text begins.
 */
#include "answer_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/app_metadata.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "headless_app.hpp"

namespace fw {
namespace {

using nlohmann::json;

// An order applies when an object has exactly the registered keys. Under "b" all three are
// present, so they come out as zeta, alpha, mid; under "a" mid is missing, so the keys are sorted.
// The outer object has no registered order and is sorted too: a, b, list.
TEST(AnswerJson, RegisteredKeySetsKeepTheirOrderAtAnyDepthOthersAreSorted) {
    register_answer_key_order({"zeta", "alpha", "mid"});
    json answer = {{"list", json::array({json{{"mid", 1}, {"alpha", 2}, {"zeta", 3}}, 4})},
                   {"b", json{{"zeta", nullptr}, {"alpha", "x"}, {"mid", 1.5}}},
                   {"a", json{{"zeta", 1}, {"alpha", 2}}}};
    EXPECT_EQ(dump_answer(answer),
              R"({"a":{"alpha":2,"zeta":1},"b":{"zeta":null,"alpha":"x","mid":1.5},)"
              R"("list":[{"zeta":3,"alpha":2,"mid":1},4]})");
}

TEST(AnswerJson, ScalarsAndInvalidUtf8) {
    EXPECT_EQ(dump_answer(nullptr), "null");
    EXPECT_EQ(dump_answer("año"), "\"año\"");
    EXPECT_EQ(dump_answer(json::object()), "{}");
    // The byte 0xFF cannot occur in UTF-8, so it is written as the replacement character U+FFFD,
    // whose three bytes are EF BF BD.
    EXPECT_EQ(dump_answer(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

// Texts are written as the library writes them, byte for byte, valid UTF-8 or not.
std::string library_text(const std::string& text) {
    // The -1 asks for compact output and false keeps non-ASCII characters unescaped. Without the
    // replace handler the library would throw on invalid UTF-8, and the broken cases would have
    // nothing to compare with.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(AnswerJson, TextsAreWrittenAsTheLibraryWritesThem) {
    // The control characters need the explicit length 12, since the text starts with a NUL that
    // would otherwise end it. The line of valid sequences holds the first and last code points of
    // the two-, three- and four-byte forms and both neighbours of the surrogate range.
    const std::vector<std::string> cases{
        "",
        "plain",
        "quote \" backslash \\ slash /",
        std::string("\0\x01\x07\b\t\n\x0b\f\r\x1f\x20\x7f", 12),
        "ñandú € 𝄞",
        "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 "
        "\xF4\x8F\xBF\xBF",
        "overlong \xC0\x80 \xC1\xBF \xE0\x9F\xBF \xF0\x8F\xBF\xBF",
        "surrogate \xED\xA0\x80 \xED\xBF\xBF",
        "beyond \xF4\x90\x80\x80 \xF5\x80\x80\x80 \xFF",
        "cut \xE2\x82",
        "\x80 lone continuation",
        std::string(100000, 'x') + "\n" + std::string(100000, 'y'),
    };
    for (const auto& text : cases) {
        EXPECT_EQ(dump_answer(text), library_text(text)) << text.substr(0, 40);
        EXPECT_EQ(dump_answer(json{{"k", text}}), "{\"k\":" + library_text(text) + "}");
    }
    // Every pair of bytes, alone and between letters.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            std::string pair{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(dump_answer(pair), library_text(pair)) << a << " " << b;
            // The letters show that a broken sequence neither swallows the character after it nor
            // harms the one before it.
            std::string framed = "a" + pair + "z";
            ASSERT_EQ(dump_answer(framed), library_text(framed)) << a << " " << b;
        }
    }
    // Three-byte sequences of every lead byte from 0xE0 with every second byte.
    for (int a = 0xE0; a < 0x100; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The second byte decides whether leads such as E0, ED, F0 and F4 start a valid
            // sequence: E0 9F is overlong, E0 A0 is not. The added BF completes a four-byte
            // sequence or stands as a stray continuation after a three-byte one.
            std::string triple{static_cast<char>(a), static_cast<char>(b), static_cast<char>(0x80)};
            ASSERT_EQ(dump_answer(triple), library_text(triple)) << a << " " << b;
            std::string quad = triple + static_cast<char>(0xBF);
            ASSERT_EQ(dump_answer(quad), library_text(quad)) << a << " " << b;
        }
    }
}

// Numbers are written as the library writes them: integers of both kinds, and fractions in the
// library's own shortest form (whole values with ".0"), not finite ones as null.
TEST(AnswerJson, NumbersAreWrittenAsTheLibraryWritesThem) {
    const std::vector<json> cases{
        json(0),
        json(-1),
        json(std::numeric_limits<std::int64_t>::min()),
        json(std::numeric_limits<std::int64_t>::max()),
        json(std::numeric_limits<std::uint64_t>::max()),
        json(0u),
        json(0.0),
        json(-0.0),
        json(1.5),
        json(3.0),
        json(0.1),
        json(1.0 / 3),
        json(1e21),
        json(1e-7),
        json(123456789.125),
        json(std::numeric_limits<double>::max()),
        json(std::numeric_limits<double>::denorm_min()),
        json(std::numeric_limits<double>::quiet_NaN()),
        json(-std::numeric_limits<double>::infinity()),
        json(true),
        json(false),
    };
    for (const auto& value : cases) {
        EXPECT_EQ(dump_answer(value), value.dump()) << value.dump();
        // Inside an array a number is followed by a comma or a bracket, which shows that each one
        // ends where it should.
        EXPECT_EQ(dump_answer(json::array({value, value})),
                  "[" + value.dump() + "," + value.dump() + "]");
    }
}

TEST(AnswerJson, OrderOfAWrittenRecord) {
    // The order is read from the keys of a written record. Its values differ from those dumped
    // below, so they play no part.
    register_answer_key_order_of(R"({"second":1,"first":2})");
    EXPECT_EQ(dump_answer(json{{"first", 1}, {"second", 2}}), R"({"second":2,"first":1})");
}

TEST(AnswerJson, CommandAnswersKeepTheirDeclaredOrder) {
    (void)kestrova::command_table();  // the modules register their records' orders
    HeadlessApp app(kestrova::app_context(), {"kestrova-desktop"});
    auto text = dump_answer(kestrova::app_metadata(app.context()));
    // Position 0 means that the text begins with these keys; what follows primaryEndpoint is left
    // open. Sorted keys would fail here, as primaryEndpoint would come before productName.
    EXPECT_EQ(text.find(R"({"productName":"Kestrova Desktop","version":"0.3.4",)"
                        R"("windowTitle":"Kestrova Desktop v0.3.4","updaterEnabled":true,)"
                        R"("primaryEndpoint":)"),
              0u)
        << text;
}

}  // namespace
}  // namespace fw
