#pragma once

// The program's own font configuration on Linux.
//
// The style sheet's text families are Windows families ("Segoe UI", Tahoma, Geneva, Verdana,
// then sans-serif). On a usual Linux desktop none of them is installed, and for every
// weight and style the engine asks the system for each one in turn and turns each answer down
// before it reaches the generic family at the end: a large part of the first paint. The
// program's configuration gives those families the rest of the list as accepted substitutes, so
// an early question already answers with the font the list ends on: the same font as before, and
// an installed family of the list still wins in the list's order.

#include <string>
#include <vector>

namespace fw {

// A family and the families accepted in its place, in order.
struct FontSubstitutes {
    std::string family;
    std::vector<std::string> accepted;
};

// The families the program's pages name that get substitutes.
const std::vector<FontSubstitutes>& page_font_substitutes();

// The configuration text: the substitutes, then the system's own configuration file
// `system_config` (its folders, caches and rules).
std::string own_font_config(const std::vector<FontSubstitutes>& substitutes,
                            const std::string& system_config);

// Writes the configuration into `folder` (created when missing) as IDENTIFIER-fonts.conf and
// points FONTCONFIG_FILE at it, for this process and the web processes it starts; call it before
// the toolkit or the engine read any font, and before other threads start. Leaves everything as
// it was when the file cannot be written. True when in use.
bool use_own_font_config(const std::string& folder, const std::string& identifier);

}  // namespace fw
