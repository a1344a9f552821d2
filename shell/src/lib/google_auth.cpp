/*
 * Registers an empty state object with the framework and logs second launches. No URL is
 * recognised as a callback here, and no command rows are added.
 */
#include "google_auth.hpp"

#include <memory>

#include "command_table.hpp"
#include "logging.hpp"

namespace kestrova {

struct PendingGoogleAuthCallbacks {};

bool is_google_auth_callback_url(std::string_view) { return false; }
void queue_google_auth_callbacks(fw::App&, const std::vector<std::string>&) {}
std::string redact_google_auth_callback(std::string_view url) { return std::string(url); }

// Logs how many arguments came and the working directory, not the arguments themselves.
void handle_second_launch(fw::App&, std::vector<std::string> args, std::string cwd) {
    logging::info(logging::kLibTarget, "Segunda instancia: " + std::to_string(args.size()) +
                                           " argumentos desde '" + cwd + "'");
}

void register_google_auth_state(fw::StateRegistry& states) {
    states.manage(std::make_unique<PendingGoogleAuthCallbacks>());
}

void add_auth_commands(std::vector<CommandSpec>&) {}

}  // namespace kestrova
