#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../framework/app.hpp"
#include "../../framework/command_spec.hpp"
#include "lib/outcome.hpp"

namespace kestrova {

// The two endpoint texts, primary first, in the URL parser's form; the first one that does not
// parse gives "Endpoint updater invalido ({}): {}".
Outcome<std::vector<std::string>> parse_update_endpoints(const std::string& primary,
                                                         const std::string& fallback);

// The operations behind desktop_check_for_updates, desktop_install_pending_update and
// desktop_get_update_logs.
Outcome<nlohmann::json> check_for_updates(fw::App& app);
Outcome<nlohmann::json> install_pending_update(fw::App& app);
Outcome<nlohmann::json> get_update_logs(fw::App& app);

// The updater's rows of the program's command table: update check, install, log.
void add_update_commands(std::vector<CommandSpec>& table);

}  // namespace kestrova
