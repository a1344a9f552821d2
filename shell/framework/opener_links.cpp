/*
 * Validates the link a page asks to open, hands it to the opener and turns each failure into an
 * error reply.
 */
#include <string>

#include "lib/url.hpp"
#include "plugins.hpp"

namespace fw {

CommandReply open_page_link(OpenerPlugin& opener, const nlohmann::json& payload) {
    const nlohmann::json* url = nullptr;
    if (payload.is_object()) {
        auto found = payload.find("url");
        // Points into payload, so nothing is copied until parsing.
        if (found != payload.end() && found->is_string()) url = &*found;
    }
    if (url == nullptr) return CommandReply::failure("Falta la URL del enlace.");
    auto parsed = kestrova::parse_url(url->get<std::string>());
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https" &&
                    parsed->scheme != "mailto" && parsed->scheme != "tel")) {
        return CommandReply::failure("Enlace no permitido.");
    }
    // The opener gets the parsed URL written out again, not the page's text; a returned value is
    // the error message.
    if (auto error = opener.open_url(parsed->href())) {
        return CommandReply::failure("No se pudo abrir el enlace: " + *error);
    }
    return CommandReply::success(nullptr);
}

}  // namespace fw
