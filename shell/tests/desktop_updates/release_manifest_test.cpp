/*
 * Checks how a JSON update manifest is parsed and how the entry for one platform is picked out of
 * it. The first two tests hand JSON built in place to parse_release_manifest and look at the
 * fields it yields, or only at the fact that it refuses. The last test passes parsed manifests on
 * to choose_platform_entry together with an ordered list of keys. Nothing here touches the network
 * or the disk.
 */
#include "desktop_updates/release_manifest.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using nlohmann::json;

// Complete on its own, so a refused case that uses it is refused for the field that the case
// varies, not for its platform entry.
const json kEntry = {{"url", "https://example.test/a.exe"}, {"signature", "c2ln"}};

TEST(ReleaseManifest, ValidForms) {
    // The leading v is dropped, so "v2.0.0" reads back as "2.0.0", and the unknown key "extra"
    // does not get the manifest refused.
    auto full = parse_release_manifest(json{{"version", "v2.0.0"},
                                            {"notes", "Mejoras"},
                                            {"pub_date", "2026-01-02T03:04:05Z"},
                                            {"platforms", {{"linux-x86_64", kEntry}}},
                                            {"extra", 1}});
    ASSERT_TRUE(full) << full.message();
    EXPECT_EQ(full->version.text(), "2.0.0");
    EXPECT_EQ(full->notes, "Mejoras");
    ASSERT_TRUE(full->pub_date);

    // "name" stands in for a missing "version", and without "platforms" the top-level url and
    // signature end up in `everywhere`.
    auto by_name = parse_release_manifest(
        json{{"name", "1.2.3"}, {"url", "https://example.test/b.exe"}, {"signature", "x"}});
    ASSERT_TRUE(by_name) << by_name.message();
    EXPECT_EQ(by_name->version.text(), "1.2.3");
    ASSERT_TRUE(by_name->everywhere);
    EXPECT_EQ(by_name->everywhere->url, "https://example.test/b.exe");

    // An explicit null counts as an absent field, while a value of the wrong type, such as the
    // notes 5 below, gets the whole manifest refused.
    auto nulls = parse_release_manifest(json{{"version", "1.0.0"},
                                             {"notes", nullptr},
                                             {"pub_date", nullptr},
                                             {"platforms", {{"linux-x86_64", kEntry}}}});
    ASSERT_TRUE(nulls) << nulls.message();
    EXPECT_FALSE(nulls->notes);
    EXPECT_FALSE(nulls->pub_date);
}

TEST(ReleaseManifest, InvalidForms) {
    const json cases[] = {
        json::array(),
        json{{"platforms", {{"linux-x86_64", kEntry}}}},
        json{{"version", "2.0"}, {"platforms", {{"linux-x86_64", kEntry}}}},
        json{{"version", 2}, {"platforms", {{"linux-x86_64", kEntry}}}},
        json{{"version", "1.0.0"}, {"pub_date", "ayer"}, {"platforms", {{"linux-x86_64", kEntry}}}},
        json{{"version", "1.0.0"}, {"notes", 5}, {"platforms", {{"linux-x86_64", kEntry}}}},
        json{{"version", "1.0.0"}, {"platforms", "linux"}},
        json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://x"}}}}}},
        json{{"version", "1.0.0"},
             {"platforms", {{"linux-x86_64", {{"url", "no es url"}, {"signature", "s"}}}}}},
        // Without platforms both top-level url and signature are needed.
        json{{"version", "1.0.0"}, {"url", "https://example.test/a.exe"}},
        json{{"version", "1.0.0"}},
    };
    for (const auto& manifest : cases) {
        // The cases have no names, so the dumped JSON is what tells which one was accepted by
        // mistake.
        EXPECT_FALSE(parse_release_manifest(manifest)) << manifest.dump();
    }
}

TEST(ReleaseManifest, PlatformKeysAreTriedInOrder) {
    const json first = {{"url", "https://example.test/first.exe"}, {"signature", "1"}};
    const json second = {{"url", "https://example.test/second.exe"}, {"signature", "2"}};
    const std::vector<std::string> keys = {"linux-x86_64-nsis", "linux-x86_64"};

    // A json object keeps its keys sorted, which puts "linux-x86_64" before "linux-x86_64-nsis".
    // Getting signature "1" therefore shows that the order of `keys` decides, not the order inside
    // the manifest.
    auto both = parse_release_manifest(
        json{{"version", "1.0.0"},
             {"platforms", {{"linux-x86_64", second}, {"linux-x86_64-nsis", first}}}});
    auto chosen = choose_platform_entry(*both, keys);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->signature, "1");

    auto plain = parse_release_manifest(
        json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", second}}}});
    // The first key has no entry here, so the search moves on to the second and returns signature
    // "2".
    chosen = choose_platform_entry(*plain, keys);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->signature, "2");

    auto elsewhere = parse_release_manifest(
        json{{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", first}}}});
    auto none = choose_platform_entry(*elsewhere, keys);
    ASSERT_FALSE(none);
    // The failure names the keys that were tried, in the order they were tried.
    EXPECT_NE(none.message().find("linux-x86_64-nsis, linux-x86_64"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
