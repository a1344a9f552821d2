/*
 * Checks the strict reading of semantic versions and the order that compare_versions gives them.
 * Both tests run over tables of literals, and the second parses each pair before comparing it.
 */
#include "desktop_updates/semantic_version.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SemanticVersion, ReadsTheCanonicalFormOnly) {
    // The text comes back unchanged. Leading zeros are fine in build metadata ("+001") but not in
    // a numeric pre-release part ("-01"), and twenty nines exceed what 64 bits can hold.
    for (const char* good :
         {"0.3.4", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
          "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0-alpha-1", "1.0.0+001"}) {
        auto parsed = parse_semantic_version(good);
        ASSERT_TRUE(parsed) << good;
        EXPECT_EQ(parsed->text(), good);
    }
    for (const char* bad :
         {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0-01",
          "1.0.0-a..b", "1.0.0+", "1.0.0 ", " 1.0.0", "1.0.0-a_b", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

struct Order {
    const char* lower;
    const char* higher;
};

TEST(SemanticVersion, PrecedenceAsSemanticVersioningRanksIt) {
    // Numeric parts rank as numbers: beta.2 is below beta.11, although as text "11" would sort
    // before "2".
    const Order cases[] = {
        {"1.9.9", "2.0.0"},
        {"1.9.0", "1.10.0"},
        {"2.0.0-beta.1", "2.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0", "1.0.0+build.1"},  // build metadata only breaks a tie
        {"1.0.0+build.1", "1.0.0+build.2"},
        {"1.0.0-rc.1+zzz", "1.0.0"},
    };
    for (const auto& c : cases) {
        auto lower = *parse_semantic_version(c.lower);
        auto higher = *parse_semantic_version(c.higher);
        // Each pair is compared both ways round, so an order that holds in one direction only is
        // caught.
        EXPECT_TRUE(compare_versions(lower, higher) < 0) << c.lower << " < " << c.higher;
        EXPECT_TRUE(compare_versions(higher, lower) > 0) << c.higher << " > " << c.lower;
    }
    auto same = *parse_semantic_version("1.9.9");
    EXPECT_TRUE(compare_versions(same, *parse_semantic_version("1.9.9")) == 0);
}

}  // namespace
}  // namespace kestrova
