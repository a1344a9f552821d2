/*
 * Compares the shell's URL parser with Node's, row by row and part by part. A Node script is run
 * through a pipe and prints its results as JSON; each input is then parsed again here. A last test
 * covers bytes that are not UTF-8, which JSON text cannot carry.
 */
#include "lib/url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#ifndef KESTROVA_NODE
#error "KESTROVA_NODE must be defined"
#endif

// Differential test: every input of the case table is parsed by Node's built-in URL (which
// follows the URL Standard) at test time, and the shell's parser must agree on every part.

namespace kestrova {
namespace {

using nlohmann::json;

// The paths are quoted so that spaces in them survive the shell. Node's exit status is not looked
// at: a failed run shows up as output that is not a JSON array.
std::string reference_results() {
    std::string command = std::string("\"") + KESTROVA_NODE + "\" \"" + KESTROVA_URL_REFERENCE +
                          "\" \"" + KESTROVA_URL_CASES + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0)
        out.append(chunk.data(), got);
    return out;
}

TEST(Url, AgreesWithNodeOnEveryRow) {
    json rows = json::parse(reference_results(), nullptr, false);
    ASSERT_TRUE(rows.is_array()) << "node did not produce the reference table";
    // Guards against a nearly empty table, which would let the loop pass without comparing much.
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        const std::string input = row["input"].get<std::string>();
        SCOPED_TRACE("input: " + json(input).dump());
        auto parsed = parse_url(input);
        // A disagreement ends the whole test, so later rows stay unchecked until it is resolved.
        ASSERT_EQ(parsed.has_value(), row["ok"].get<bool>());
        if (!parsed) continue;
        EXPECT_EQ(parsed->href(), row["href"]);
        EXPECT_EQ(parsed->protocol(), row["protocol"]);
        EXPECT_EQ(parsed->username, row["username"]);
        EXPECT_EQ(parsed->password, row["password"]);
        EXPECT_EQ(parsed->host_and_port(), row["host"]);
        EXPECT_EQ(parsed->hostname(), row["hostname"]);
        EXPECT_EQ(parsed->port_text(), row["port"]);
        EXPECT_EQ(parsed->pathname(), row["pathname"]);
        EXPECT_EQ(parsed->search(), row["search"]);
        EXPECT_EQ(parsed->hash(), row["hash"]);
    }
}

TEST(Url, InvalidUtf8InTheInputReadsAsReplacementCharacters) {
    // The literal is split because "\xffb" would be read as one hex escape.
    auto parsed = parse_url(
        "https://example.com/a\xff"
        "b");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pathname(), "/a%EF%BF%BDb");
    EXPECT_FALSE(parse_url("https://exa\xffmple.com/"));
}

}  // namespace
}  // namespace kestrova
