#pragma once

#include <vector>

#include "../../framework/app.hpp"
#include "../../framework/builder.hpp"

namespace kestrova {

// Process entry: assembles the application and runs its event loop; returns the exit code.
int run(int argc, char** argv);
// The same with another configuration (the end-to-end test host starts on its own page).
int run(int argc, char** argv, const fw::AppContext& context);
// The same with plugins of the test host's own, added after the program's.
int run(int argc, char** argv, const fw::AppContext& context,
        std::vector<fw::Plugin> extra_plugins);

// The three shared states, in start-up order: sign-in queue, pending update, update log.
void register_shared_states(fw::StateRegistry& states);

void setup_app(fw::App& app);
void apply_window_title(fw::App& app);
void focus_main_window(fw::App& app);

}  // namespace kestrova
