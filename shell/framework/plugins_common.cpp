/*
 * Builds two plugins as a name paired with a start function that runs later with the host, where
 * returning nullopt reports no error.
 */
#include <string>

#include "builder.hpp"
#include "lib/logging.hpp"

namespace fw {

namespace plugins {

Plugin deep_link() {
    return {"deep-link", [](PluginHost& host) -> std::optional<std::string> {
                // The URLs are announced to no page; the program's setup step queues them.
                const auto& context = host.app().context();
                for (const auto& scheme : context.deep_link_schemes) {
                    for (std::size_t i = 1; i < host.app().args().size(); ++i) {
                        // The colon is part of the prefix, so scheme "abc" matches "abc:login" but
                        // not "abcd:login"; the log line leaves the URL out.
                        if (host.app().args()[i].rfind(scheme + ":", 0) == 0) {
                            kestrova::logging::debug("deep_link", "url en argumentos");
                        }
                    }
                }
                return std::nullopt;
            }};
}

Plugin logger(LoggerSettings settings) {
    // Settings are captured by copy because the lambda outlives this call.
    return {"log", [settings](PluginHost&) -> std::optional<std::string> {
                kestrova::logging::init_outputs(settings.log_dir, settings.file_stem,
                                                settings.max_file_bytes);
                return std::nullopt;
            }};
}

}  // namespace plugins

}  // namespace fw
