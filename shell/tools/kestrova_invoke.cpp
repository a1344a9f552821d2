// Developer tool: runs one command through the program's dispatcher, headless.
//
//   kestrova-invoke COMMAND [JSON]
//
// Prints the JSON answer and exits 0, or prints the rejection text and exits 1. Standard output
// holds the answer alone; the program's log lines go to standard error.

#include <iostream>
#include <string>

#include "answer_json.hpp"
#include "app/app.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "desktop_updates/updater.hpp"
#include "headless_app.hpp"
#include "lib/logging.hpp"

int main(int argc, char** argv) {
    kestrova::logging::console_to_stderr();
    if (argc < 2 || argc > 3) {
        std::cerr << "uso: kestrova-invoke COMANDO [JSON]\n";
        return 2;
    }
    nlohmann::json args = nlohmann::json::object();
    if (argc == 3) {
        // Text that is not JSON reaches the dispatcher as a payload without keys.
        args = nlohmann::json::parse(argv[2], nullptr, false);
    }
    fw::HeadlessApp app(kestrova::app_context(), {argv[0]});
    kestrova::register_shared_states(app.states());
    app.states().manage(kestrova::make_updater_component(kestrova::app_context().updater.pubkey));
    auto reply = app.call(kestrova::dispatch_command, argv[1], std::move(args));
    if (!reply) {
        std::cout << fw::command_not_found_message(argv[1]) << "\n";
        return 1;
    }
    if (reply->ok) {
        std::cout << fw::dump_answer(reply->value) << "\n";
        return 0;
    }
    std::cout << (reply->value.is_string() ? reply->value.get<std::string>()
                                           : fw::dump_answer(reply->value))
              << "\n";
    return 1;
}
