/*
 * Feeds JSON arguments to the decoders and checks either the decoded value or the words in the
 * error message. Table payloads are parsed with exceptions turned off, so text that is not JSON
 * still reaches the decoder, as a discarded value. A decoder returns a result that may itself hold
 * an optional, which keeps "not given" apart from "rejected".
 */
#include "lib/command_args.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using nlohmann::json;

struct U16Case {
    const char* payload;
    bool ok;
    // With ok true, an empty optional means the argument was not given. In rows with ok false it
    // is a filler and is not compared.
    std::optional<std::uint16_t> value;
};

void PrintTo(const U16Case& c, std::ostream* os) { *os << c.payload; }

class OptionalWholeNumber : public ::testing::TestWithParam<U16Case> {};

TEST_P(OptionalWholeNumber, DecodesOrRejectsNamingKeyAndCommand) {
    const auto& c = GetParam();
    auto args = json::parse(c.payload, nullptr, false);
    auto decoded = decode_optional_u16(args, "paperWidthMm", "print_test_ticket");
    // Must be an ASSERT: a mismatch ends the row here, so neither branch below reads a value or a
    // message that the result does not hold.
    ASSERT_EQ(decoded.ok(), c.ok) << c.payload;
    if (c.ok) {
        EXPECT_EQ(*decoded, c.value);
    } else {
        EXPECT_NE(decoded.message().find("paperWidthMm"), std::string::npos);
        EXPECT_NE(decoded.message().find("print_test_ticket"), std::string::npos);
    }
}

// The edges matter because a plain cast would wrap: 65536 would become 0 and 70000 would become
// 4464. 80.0 and 8e1 are whole in value, but the parser stores them as floating point, so they are
// rejected. An array or unparsable text has no such key and therefore counts as not given.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionalWholeNumber,
    ::testing::Values(U16Case{R"({})", true, std::nullopt},
                      U16Case{R"({"paperWidthMm":null})", true, std::nullopt},
                      U16Case{R"({"paperWidthMm":80})", true, 80},
                      U16Case{R"({"paperWidthMm":0})", true, 0},
                      U16Case{R"({"paperWidthMm":65535})", true, 65535},
                      U16Case{R"({"paperWidthMm":65536})", false, std::nullopt},
                      U16Case{R"({"paperWidthMm":70000})", false, std::nullopt},
                      U16Case{R"({"paperWidthMm":-1})", false, std::nullopt},
                      U16Case{R"({"paperWidthMm":80.5})", false, std::nullopt},
                      U16Case{R"({"paperWidthMm":80.0})", false, std::nullopt},
                      U16Case{R"({"paperWidthMm":8e1})", false, std::nullopt},
                      U16Case{R"({"paperWidthMm":"80"})", false, std::nullopt},
                      U16Case{R"({"paperWidthMm":true})", false, std::nullopt},
                      U16Case{R"([80])", true, std::nullopt},
                      U16Case{R"(not json)", true, std::nullopt}));

struct TextCase {
    const char* payload;
    bool ok;
    const char* value;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.payload; }

class RequiredText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RequiredText, DecodesOrRejects) {
    const auto& c = GetParam();
    auto args = json::parse(c.payload, nullptr, false);
    auto decoded = decode_text(args, "path", "desktop_read_text_file");
    ASSERT_EQ(decoded.ok(), c.ok) << c.payload;
    if (c.ok) {
        EXPECT_EQ(*decoded, c.value);
    } else {
        EXPECT_NE(decoded.message().find("'path'"), std::string::npos);
        EXPECT_NE(decoded.message().find("desktop_read_text_file"), std::string::npos);
    }
}

// Accepted text comes back unchanged, even when empty or padded, so blank checks and trimming are
// left to the caller. Keys are case-sensitive, and a payload that is not an object is an error
// here, unlike for the optional number.
INSTANTIATE_TEST_SUITE_P(
    Table, RequiredText,
    ::testing::Values(TextCase{R"({"path":"C:/a.txt"})", true, "C:/a.txt"},
                      TextCase{R"({"path":""})", true, ""},
                      TextCase{R"({"path":"  x "})", true, "  x "}, TextCase{R"({})", false, ""},
                      TextCase{R"({"path":null})", false, ""}, TextCase{R"({"path":3})", false, ""},
                      TextCase{R"({"path":["a"]})", false, ""},
                      TextCase{R"({"Path":"a"})", false, ""}, TextCase{R"("path")", false, ""},
                      TextCase{R"(raw bytes)", false, ""}));

// The parser stores non-negative integers as unsigned, so the table cannot produce a signed 58;
// only a value built in code reaches that case.
TEST(OptionalWholeNumberInCode, SignedButNonNegativeValuesDecode) {
    json args;
    args["paperWidthMm"] = std::int64_t{58};
    EXPECT_EQ(*decode_optional_u16(args, "paperWidthMm", "c"), std::optional<std::uint16_t>(58));
    args["paperWidthMm"] = std::int64_t{-1};
    EXPECT_FALSE(decode_optional_u16(args, "paperWidthMm", "c").ok());
}

TEST(OptionalText, MissingAndNullAreNotGivenWrongTypeRejects) {
    EXPECT_EQ(*decode_optional_text(json::object(), "initialPath", "desktop_pick_file"),
              std::nullopt);
    EXPECT_EQ(*decode_optional_text(json{{"initialPath", nullptr}}, "initialPath", "c"),
              std::nullopt);
    EXPECT_EQ(*decode_optional_text(json{{"initialPath", "/tmp"}}, "initialPath", "c"),
              std::optional<std::string>("/tmp"));
    // The pages' extra snake-case key is not read.
    EXPECT_EQ(*decode_optional_text(json{{"initial_path", "/tmp"}}, "initialPath", "c"),
              std::nullopt);
    EXPECT_FALSE(decode_optional_text(json{{"initialPath", 1}}, "initialPath", "c").ok());
}

}  // namespace
}  // namespace kestrova
