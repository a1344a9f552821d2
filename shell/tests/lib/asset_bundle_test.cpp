/*
 * Walks the frontend folder and checks that load_asset returns each file's bytes under its path.
 * Pages may differ from their sources in three ways: a shared footer, one bundled script in place
 * of their module scripts, and a vendor import map. The helpers put the footers back as markers,
 * take the script lines out of both sides and check the import map, in that order, so that the
 * remaining bytes can be compared exactly. Smaller tests cover the asset table and the content
 * types.
 */
#include "asset_bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#ifndef KESTROVA_FRONTEND_DIR
#error "KESTROVA_FRONTEND_DIR must be defined"
#endif

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportMapMarker = "<!-- kestrova:vendor-import-map -->";
// Left open at the end, because a marker may carry further text before its closing "-->".
constexpr std::string_view kSiteFooterMarker = "<!-- kestrova:site-footer";
constexpr std::string_view kSiteFooterFragment = "/partials/site-footer.html";
constexpr std::string_view kFooterOpen = "<footer class=\"site-footer\">";
constexpr std::string_view kFooterClose = "</footer>";
constexpr std::string_view kModuleScriptOpen = "<script type=\"module\" src=\"";
constexpr std::string_view kModuleScriptClose = "\"></script>";

// "/footer/demo.html" + "../footer/funciones.html" -> "/footer/funciones.html".
std::string resolve_from(const std::string& key, const std::string& href) {
    std::vector<std::string> parts;
    // The key is cut after its last slash, which leaves the page's folder, so href has to be
    // relative to that folder. For the example above the path is
    // "/footer/../footer/funciones.html".
    std::string path = key.substr(0, key.rfind('/') + 1) + href;
    std::size_t at = 1;
    while (at <= path.size()) {
        auto end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        auto part = path.substr(at, end - at);
        if (part == "..") {
            // A ".." at the root is dropped, as in URL resolution. In the example the parts go
            // from [footer] to [] and end as [footer, funciones.html].
            if (!parts.empty()) parts.pop_back();
        } else if (part != "." && !part.empty()) {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out;
}

// The served page with each site footer put back as the marker it was written from, after
// checking that every link of the footer inside the program names a bundled file.
std::string with_footers_as_markers(const std::string& key, const std::string& source,
                                    std::string served) {
    // The two texts have separate positions because a footer and its marker differ in length.
    // Markers and footers are paired by order: the first marker with the first footer, and so on.
    std::size_t from_source = 0;
    std::size_t from_served = 0;
    for (;;) {
        auto marker = source.find(kSiteFooterMarker, from_source);
        if (marker == std::string::npos) break;
        auto after = marker + kSiteFooterMarker.size();
        // Only a space right after the prefix makes it a footer marker; with another character the
        // search goes on behind it.
        if (after < source.size() && source[after] != ' ') {
            from_source = after;
            continue;
        }
        // The 3 is the length of "-->", so the whole comment is put back, including what it
        // carries after the name.
        auto marker_text = source.substr(marker, source.find("-->", after) + 3 - marker);
        from_source = marker + marker_text.size();
        auto open = served.find(kFooterOpen, from_served);
        EXPECT_NE(open, std::string::npos) << key;
        // gtest's ASSERT macros cannot be used in a function that returns a value, so the loop is
        // left by hand before the missing position is used.
        if (open == std::string::npos) break;
        auto close = served.find(kFooterClose, open) + kFooterClose.size();
        auto footer = served.substr(open, close - open);
        std::size_t links = 0;
        for (auto href = footer.find("href=\""); href != std::string::npos;
             href = footer.find("href=\"", href + 1)) {
            auto start = href + 6;
            auto target = footer.substr(start, footer.find('"', start) - start);
            if (target.find(':') != std::string::npos) continue;  // handed to the system
            EXPECT_TRUE(load_asset(resolve_from(key, target)).has_value())
                << key << " -> " << target;
            ++links;
        }
        // Without a minimum, a footer whose links were not found would pass with nothing checked.
        EXPECT_GE(links, 2u) << key;
        served.replace(open, close - open, marker_text);
        // Continues behind the restored marker; the footer's old end no longer holds after the
        // replacement.
        from_served = open + marker_text.size();
    }
    return served;
}

struct ModuleScripts {
    std::string rest;                  // the page without those lines
    std::vector<std::string> sources;  // each script's src, in order
};

// Takes out each line that holds a module script of a file and nothing else.
ModuleScripts without_module_script_lines(const std::string& html) {
    ModuleScripts out;
    std::size_t line_start = 0;
    while (line_start < html.size()) {
        auto line_end = html.find('\n', line_start);
        // The newline is counted as part of the line, so the lines kept in rest join up to the
        // original bytes. A last line without a newline ends at the end of the text.
        line_end = line_end == std::string::npos ? html.size() : line_end + 1;
        std::string_view line(html.data() + line_start, line_end - line_start);
        auto indent = line.find_first_not_of(" \t");
        auto text = indent == std::string_view::npos ? std::string_view{} : line.substr(indent);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        // The first quote after the opening must be the one that starts the closing. This rules
        // out further attributes, a second script on the same line, and a text in which opening
        // and closing share a single quote.
        if (text.starts_with(kModuleScriptOpen) && text.ends_with(kModuleScriptClose) &&
            text.find('"', kModuleScriptOpen.size()) == text.size() - kModuleScriptClose.size()) {
            out.sources.emplace_back(
                text.substr(kModuleScriptOpen.size(),
                            text.size() - kModuleScriptOpen.size() - kModuleScriptClose.size()));
        } else {
            // The untrimmed line is kept, with its indent and line ending, because the result is
            // compared byte for byte.
            out.rest.append(line);
        }
        line_start = line_end;
    }
    return out;
}

// A page that asks for the vendor import map is served with the map in place of the marker and
// every other byte as written. The vendor's modules come with their digests; the page's own
// modules (modules: their addresses), when its scripts were made into one, are sent to their
// re-exports from the page's bundle.
void expect_page_with_import_map(const std::string& key, const std::string& source,
                                 const std::string& served,
                                 const std::vector<std::string>& modules) {
    // The caller has already found the marker in source, so this position is valid.
    auto at = source.find(kImportMapMarker);
    auto tail = source.size() - at - kImportMapMarker.size();
    // Served must be longer than the bytes around the marker. This leaves room for the script and
    // keeps the unsigned subtractions below from wrapping. A failed ASSERT leaves only this
    // function, so the calling test goes on to its next file.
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
    // An empty map would let the loop below pass without checking anything.
    ASSERT_FALSE(map.at("imports").empty()) << key;
    // The 5 is the length of ".html".
    auto page_bundle = "/bundle" + key.substr(0, key.size() - 5);  // "/bundle/panel"
    for (const auto& [address, bundled] : map.at("imports").items()) {
        auto target = bundled.get<std::string>();
        EXPECT_TRUE(load_asset(target).has_value()) << address;
        if (address.starts_with("/")) {
            // For the page "/panel.html", an address "/js/a.js" has to lead to
            // "/bundle/panel/js/a.js".
            EXPECT_EQ(target, page_bundle + address) << key;
            auto re_export = load_asset(target).value_or("");
            // "export { ... } from" the bundle, or a bare import of it for a module without exports
            EXPECT_TRUE(re_export.ends_with(" \"" + page_bundle + ".js\";\n"))
                << target << ": " << re_export;
        } else {
            // Digests are looked up by the bundled target, not by the address that was imported. A
            // missing one makes at() throw, which fails the test.
            EXPECT_TRUE(map.at("integrity").at(target).get<std::string>().starts_with("sha384-"))
                << address;
        }
    }
    // The loop above checks the entries that are in the map; this one finds modules of the page
    // that were left out of it.
    for (const auto& module : modules) {
        EXPECT_TRUE(map.at("imports").contains(module)) << key << " does not map " << module;
    }
}

TEST(AssetBundle, EveryFrontendFileRoundTripsByteForByte) {
    fs::path root = KESTROVA_FRONTEND_DIR;
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps line endings as they are on disk, which a byte comparison needs.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        auto key = "/" + fs::relative(entry.path(), root).generic_string();
        auto served = load_asset(key);
        if (key == kSiteFooterFragment) {
            // An input of the pages, never served by itself.
            EXPECT_FALSE(served.has_value()) << key;
            continue;
        }
        ASSERT_TRUE(served.has_value()) << key;
        if (key.ends_with(".html") && bytes.str().find(kSiteFooterMarker) != std::string::npos) {
            // Done before anything else, so that the later steps see the same footer markers on
            // both sides.
            served = with_footers_as_markers(key, bytes.str(), *served);
        }
        auto source = bytes.str();
        std::vector<std::string> modules;
        if (key.ends_with(".html")) {
            // A page's module scripts are served as its bundle's one script.
            auto written = without_module_script_lines(source);
            auto as_served = without_module_script_lines(*served);
            // The sources are resolved to full keys, the form in which the import map lists a
            // page's own modules.
            for (const auto& src : written.sources) modules.push_back(resolve_from(key, src));
            if (modules.empty()) {
                // A page without module scripts must not gain one.
                EXPECT_TRUE(as_served.sources.empty()) << key;
            } else {
                ASSERT_EQ(as_served.sources.size(), 1u) << key;
                auto bundle = resolve_from(key, as_served.sources[0]);
                // "/footer/demo.html" has to point to "/bundle/footer/demo.js".
                EXPECT_EQ(bundle, "/bundle" + key.substr(0, key.size() - 5) + ".js") << key;
                EXPECT_TRUE(load_asset(bundle).has_value()) << bundle;
                // Both sides go on without their script lines, as these differ by design. This has
                // to come before the import map check, which compares every byte around the
                // marker.
                source = written.rest;
                served = as_served.rest;
            }
        }
        if (key.ends_with(".html") && source.find(kImportMapMarker) != std::string::npos) {
            expect_page_with_import_map(key, source, *served, modules);
        } else {
            EXPECT_EQ(*served, source) << key;
        }
        ++count;
    }
    // Fails when the folder holds no files to compare, where the loop alone would pass. The footer
    // fragment is not counted.
    EXPECT_GT(count, 0u);
}

TEST(AssetBundle, TableIsSortedAndUnknownPathsAreAbsent) {
    auto table = asset_table();
    // The strict comparison rules out duplicate paths as well as wrong order. Starting at 1 also
    // makes an empty table harmless.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
    EXPECT_FALSE(load_asset("/no-such-file.html").has_value());
    EXPECT_FALSE(load_asset("panel.html").has_value());  // keys begin with "/"
    EXPECT_TRUE(load_asset("/panel.html").has_value());
}

TEST(AssetBundle, ContentTypes) {
    EXPECT_EQ(content_type_for("/panel.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/js/core/build-info.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/styles.css"), "text/css; charset=utf-8");
    // The case of the extension does not matter.
    EXPECT_EQ(content_type_for("/icons/a.PNG"), "image/png");
    EXPECT_EQ(content_type_for("/videos/x.mp4"), "video/mp4");
    EXPECT_EQ(content_type_for("/robots"), "application/octet-stream");
    // The dot belongs to the folder, so the file has no extension and gets the general type, like
    // "/robots" above.
    EXPECT_EQ(content_type_for("/a.b/c"), "application/octet-stream");
}

}  // namespace
}  // namespace fw
