/*
 * Answers the pages' metadata query from the application context, reading nothing else and
 * changing no state.
 */
#include "app_metadata.hpp"

#include <string>

#include "../../framework/answer_json.hpp"
#include "command_table.hpp"

namespace kestrova {

nlohmann::json app_metadata(const fw::AppContext& context) {
    const auto& endpoints = context.updater.endpoints;
    // The title repeats the formula of apply_window_title, so both must change together. With one
    // endpoint the fallback is an empty string; a third or later one is not reported.
    return nlohmann::json{
        {"productName", context.product_name},
        {"version", context.version},
        {"windowTitle", context.product_name + " v" + context.version},
        {"updaterEnabled", true},
        {"primaryEndpoint", endpoints.size() > 0 ? endpoints[0] : std::string()},
        {"fallbackEndpoint", endpoints.size() > 1 ? endpoints[1] : std::string()},
    };
}

void add_metadata_commands(std::vector<CommandSpec>& table) {
    // nlohmann::json sorts object keys by name, so the intended order is listed here and must
    // match the keys built above.
    fw::register_answer_key_order({"productName", "version", "windowTitle", "updaterEnabled",
                                   "primaryEndpoint", "fallbackEndpoint"});
    table.push_back({"desktop_get_app_metadata", CommandRun::immediate,
                     [](const nlohmann::json&, fw::App& app) -> Outcome<nlohmann::json> {
                         return app_metadata(app.context());
                     }});
}

}  // namespace kestrova
