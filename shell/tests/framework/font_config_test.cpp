#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "linux/font_config_linux.hpp"

namespace fw {
namespace {

// The families of a custom property of the style sheet, in order, without quotes.
std::vector<std::string> style_sheet_families(const std::string& property) {
    std::ifstream in(std::string(KESTROVA_FRONTEND_DIR) + "/styles.css");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch found;
    std::string css = text.str();
    EXPECT_TRUE(std::regex_search(css, found, std::regex(property + R"(\s*:\s*([^;]+);)")));
    std::vector<std::string> families;
    std::stringstream list(found[1].str());
    for (std::string item; std::getline(list, item, ',');) {
        item = std::regex_replace(item, std::regex(R"(^\s*"?|"?\s*$)"), "");
        families.push_back(item);
    }
    return families;
}

TEST(FontConfig, SubstitutesAreTheRestOfTheStyleSheetsTextList) {
    auto text = style_sheet_families("--font-text");
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), "sans-serif");
    ASSERT_FALSE(page_font_substitutes().empty());
    for (const auto& entry : page_font_substitutes()) {
        auto at = std::find(text.begin(), text.end(), entry.family);
        ASSERT_NE(at, text.end()) << entry.family;
        EXPECT_EQ(entry.accepted, std::vector<std::string>(at + 1, text.end())) << entry.family;
    }
}

// Every named family of the list, the first one included, is answered at once: a family the
// engine has to turn down costs a question per weight and style on the start's first paint.
TEST(FontConfig, EveryNamedFamilyOfTheTextListHasSubstitutes) {
    auto text = style_sheet_families("--font-text");
    ASSERT_GE(text.size(), 2u);
    std::vector<std::string> substituted;
    for (const auto& entry : page_font_substitutes()) substituted.push_back(entry.family);
    EXPECT_EQ(substituted, std::vector<std::string>(text.begin(), text.end() - 1));
}

// The family of the font the configuration in `file` gives for `family`.
std::string matched_family(const std::string& file, const std::string& family) {
    FcConfig* config = FcConfigCreate();
    EXPECT_TRUE(
        FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue));
    FcConfigBuildFonts(config);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::string out;
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
        out = reinterpret_cast<const char*>(name);
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return out;
}

TEST(FontConfig, WrittenFileIncludesTheSystemsAndAnswersWithTheListsFont) {
    auto folder = std::filesystem::temp_directory_path() / "kestrova-font-config-test";
    std::filesystem::remove_all(folder);
    const char* before = std::getenv("FONTCONFIG_FILE");
    std::string saved = before ? before : "";
    ::unsetenv("FONTCONFIG_FILE");
    FcChar8* system_name = FcConfigFilename(nullptr);
    ASSERT_NE(system_name, nullptr);
    std::string system_config = reinterpret_cast<const char*>(system_name);
    FcStrFree(system_name);

    ASSERT_TRUE(use_own_font_config(folder.string(), "test.app"));
    std::string own = (folder / "test.app-fonts.conf").string();
    EXPECT_EQ(std::string(std::getenv("FONTCONFIG_FILE")), own);
    std::ifstream in(own);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), own_font_config(page_font_substitutes(), system_config));
    // A second call (a process the program started) must not include the file in itself.
    EXPECT_TRUE(use_own_font_config(folder.string(), "test.app"));
    EXPECT_EQ(text.str(), own_font_config(page_font_substitutes(), system_config));

    // Each substituted family is answered with the font its list reaches: the first family of
    // the rest that is installed, else the generic family's font.
    for (const auto& entry : page_font_substitutes()) {
        std::string expected;
        std::vector<std::string> rest{entry.family};
        rest.insert(rest.end(), entry.accepted.begin(), entry.accepted.end());
        for (const auto& family : rest) {
            std::string found = matched_family(system_config, family);
            if (found == family || &family == &rest.back()) {
                expected = found;
                break;
            }
        }
        EXPECT_EQ(matched_family(own, entry.family), expected) << entry.family;
    }
    // Families without substitutes answer as the system answers them.
    for (const char* family : {"Courier New", "Arial", "monospace"}) {
        EXPECT_EQ(matched_family(own, family), matched_family(system_config, family)) << family;
    }

    if (before) {
        ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    } else {
        ::unsetenv("FONTCONFIG_FILE");
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace fw
