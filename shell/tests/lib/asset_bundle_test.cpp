#include "asset_bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#ifndef KESTROVA_FRONTEND_DIR
#error "KESTROVA_FRONTEND_DIR must be defined"
#endif

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportMapMarker = "<!-- kestrova:vendor-import-map -->";

// A page that asks for the vendor import map is served with the map in place of the marker and
// every other byte as written.
void expect_page_with_import_map(const std::string& key, const std::string& source,
                                 const std::string& served) {
    auto at = source.find(kImportMapMarker);
    auto tail = source.size() - at - kImportMapMarker.size();
    ASSERT_GT(served.size(), source.size() - kImportMapMarker.size()) << key;
    EXPECT_EQ(served.substr(0, at), source.substr(0, at)) << key;
    EXPECT_EQ(served.substr(served.size() - tail), source.substr(at + kImportMapMarker.size()))
        << key;
    auto script = served.substr(at, served.size() - tail - at);
    std::string_view open = "<script type=\"importmap\">";
    std::string_view close = "</script>";
    ASSERT_TRUE(script.starts_with(open) && script.ends_with(close)) << key;
    auto map = nlohmann::json::parse(
        script.substr(open.size(), script.size() - open.size() - close.size()));
    ASSERT_FALSE(map.at("imports").empty()) << key;
    for (const auto& [address, bundled] : map.at("imports").items()) {
        EXPECT_TRUE(load_asset(bundled.get<std::string>()).has_value()) << address;
        EXPECT_TRUE(map.at("integrity")
                        .at(bundled.get<std::string>())
                        .get<std::string>()
                        .starts_with("sha384-"))
            << address;
    }
}

TEST(AssetBundle, EveryFrontendFileRoundTripsByteForByte) {
    fs::path root = KESTROVA_FRONTEND_DIR;
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        auto key = "/" + fs::relative(entry.path(), root).generic_string();
        auto served = load_asset(key);
        ASSERT_TRUE(served.has_value()) << key;
        if (key.ends_with(".html") && bytes.str().find(kImportMapMarker) != std::string::npos) {
            expect_page_with_import_map(key, bytes.str(), *served);
        } else {
            EXPECT_EQ(*served, bytes.str()) << key;
        }
        ++count;
    }
    EXPECT_GT(count, 0u);
}

TEST(AssetBundle, TableIsSortedAndUnknownPathsAreAbsent) {
    auto table = asset_table();
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
    EXPECT_FALSE(load_asset("/no-such-file.html").has_value());
    EXPECT_FALSE(load_asset("panel.html").has_value());  // keys begin with "/"
    EXPECT_TRUE(load_asset("/panel.html").has_value());
}

TEST(AssetBundle, ContentTypes) {
    EXPECT_EQ(content_type_for("/panel.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/js/build-info.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/styles.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/icons/a.PNG"), "image/png");
    EXPECT_EQ(content_type_for("/videos/x.mp4"), "video/mp4");
    EXPECT_EQ(content_type_for("/robots"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/a.b/c"), "application/octet-stream");
}

}  // namespace
}  // namespace fw
