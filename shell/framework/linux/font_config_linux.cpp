#include "font_config_linux.hpp"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>

namespace fw {

namespace {

std::string escaped(const std::string& text) {
    gchar* markup = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(markup);
    g_free(markup);
    return out;
}

// The file the system would read without us: FONTCONFIG_FILE when set, else its default. Asked
// of an empty configuration: the library's own would load every rule and font cache first, a few
// milliseconds of the start before the page is even requested, in a process that draws no page.
std::string system_font_config() {
    FcConfig* empty = FcConfigCreate();
    if (empty == nullptr) return {};
    FcChar8* name = FcConfigGetFilename(empty, nullptr);
    FcConfigDestroy(empty);
    if (name == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(name));
    FcStrFree(name);
    return out;
}

}  // namespace

const std::vector<FontSubstitutes>& page_font_substitutes() {
    // Every named family of the style sheet's text list, each with the rest of the list; the
    // first one too: a "Segoe UI" the system lacks was turned down for every weight and style
    // before the engine reached the next family, the largest part of the panel's first paint.
    // The only other list that names it (the metrics stock detail window, "Segoe UI" before
    // Arial) never shows in the program, whose web view opens no window of the page's own. The
    // monospace list is left alone: no text of the start uses it, and the system reaches its
    // Courier New twin by rules of its own.
    static const std::vector<FontSubstitutes> substitutes{
        {"Segoe UI", {"Tahoma", "Geneva", "Verdana", "sans-serif"}},
        {"Tahoma", {"Geneva", "Verdana", "sans-serif"}},
        {"Geneva", {"Verdana", "sans-serif"}},
        {"Verdana", {"sans-serif"}},
    };
    return substitutes;
}

std::string own_font_config(const std::vector<FontSubstitutes>& substitutes,
                            const std::string& system_config) {
    std::string out =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n";
    // Before the system's rules, so these run first and the system's own (the generic families'
    // preferences) apply to the substitutes as they would to the list's later entries. "strong"
    // is how the engine's own request binds a family: a font found through a substitute is
    // accepted at once.
    for (const auto& entry : substitutes) {
        out += "  <alias binding=\"strong\">\n    <family>" + escaped(entry.family) +
               "</family>\n    <accept>";
        for (const auto& family : entry.accepted) out += "<family>" + escaped(family) + "</family>";
        out += "</accept>\n  </alias>\n";
    }
    if (!system_config.empty()) {
        out += "  <include ignore_missing=\"yes\">" + escaped(system_config) + "</include>\n";
    }
    out += "</fontconfig>\n";
    return out;
}

bool use_own_font_config(const std::string& folder, const std::string& identifier) {
    gchar* file = g_build_filename(folder.c_str(), (identifier + "-fonts.conf").c_str(), nullptr);
    std::string system_config = system_font_config();
    // Already ours (a process this one started): it must not include itself.
    if (system_config.empty() || system_config == file ||
        g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        bool ours = system_config == file;
        g_free(file);
        return ours;
    }
    std::string text = own_font_config(page_font_substitutes(), system_config);
    // Rewritten only when it changed: most starts read it and go on.
    gchar* current = nullptr;
    gsize size = 0;
    bool ready =
        g_file_get_contents(file, &current, &size, nullptr) && std::string(current, size) == text;
    g_free(current);
    if (!ready) {
        ready = g_file_set_contents(file, text.c_str(), static_cast<gssize>(text.size()), nullptr);
    }
    if (ready) g_setenv("FONTCONFIG_FILE", file, TRUE);
    g_free(file);
    return ready;
}

}  // namespace fw
