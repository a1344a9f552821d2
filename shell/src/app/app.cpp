/*
 * Assembles the desktop program and runs it: shared states, command dispatch and plugins go into a
 * builder, whose run call gives the exit code. The shorter run overloads fill in defaults and end
 * in the last one. At start, the setup step prepares the file-write records, then queues sign-in
 * callbacks found in the arguments and titles the first window.
 */
#include "app.hpp"

#include <memory>
#include <string>
#include <vector>

#include "../../framework/builder.hpp"
#include "../../framework/logging_settings.hpp"
#include "../desktop_updates/update_state.hpp"
#include "../desktop_updates/updater_plugin.hpp"
#include "command_table.hpp"
#include "config/app_config.hpp"
#include "google_auth.hpp"
#include "lib/logging.hpp"
#include "text_file_writes.hpp"

namespace kestrova {

void register_shared_states(fw::StateRegistry& states) {
    register_google_auth_state(states);
    register_update_states(states);
    register_text_file_write_state(states);
}

void apply_window_title(fw::App& app) {
    const auto& context = app.context();
    std::string title = context.product_name + " v" + context.version;
    auto windows = app.windows();
    if (windows.empty()) {
        return;
    }
    (void)windows.front()->set_title(title);  // a failure is dropped without a record
}

void focus_main_window(fw::App& app) {
    auto windows = app.windows();
    if (windows.empty()) {
        return;
    }
    // The front window is taken as the main one, here and for the title.
    fw::Window* window = windows.front();
    // Each request is independent: one failing does not stop the next.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

namespace {

// Formats the URLs for the log, each redacted first and then dumped as JSON, which adds the quotes
// and escapes; two entries give ["a", "b"].
std::string quoted_list(const std::vector<std::string>& urls) {
    std::string out = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i > 0) out += ", ";
        out += nlohmann::json(redact_google_auth_callback(urls[i])).dump();
    }
    return out + "]";
}

}  // namespace

void setup_app(fw::App& app) {
    std::vector<std::string> callbacks;
    const auto& args = app.args();
    // Index 0 is the program itself, so the search starts at 1.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (is_google_auth_callback_url(args[i])) {
            callbacks.push_back(args[i]);
        }
    }
    if (!callbacks.empty()) {
        // The level is checked first so that the redacted list is not built for a message nobody
        // records.
        if (logging::enabled(logging::Level::info)) {
            logging::info(logging::kLibTarget,
                          "[DesktopAuth] Se detectaron callbacks desktop al iniciar la app: " +
                              quoted_list(callbacks));
        }
        // The queue gets the URLs unredacted, since the sign-in needs their real content; only the
        // log text is redacted.
        queue_google_auth_callbacks(app, callbacks);
    }
    apply_window_title(app);
}

namespace {

// The program's own start: writes of an earlier run that never finished are cleared first.
void start_app(fw::App& app) {
    use_text_file_write_records(app, fw::app_data_dir(app.context().identifier) / "open-writes");
    setup_app(app);
}

}  // namespace

int run(int argc, char** argv) { return run(argc, argv, app_context()); }

int run(int argc, char** argv, const fw::AppContext& context) {
    return run(argc, argv, context, {});
}

int run(int argc, char** argv, const fw::AppContext& context,
        std::vector<fw::Plugin> extra_plugins) {
    fw::Builder builder;
    // States are registered before builder.run, so they are in place when the setup step and the
    // commands use them.
    register_shared_states(builder.states());
    builder.invoke_handler(dispatch_command)
        .plugin(fw::plugins::single_instance(handle_second_launch))
        .plugin(fw::plugins::deep_link())
        .plugin(fw::plugins::dialog())
        .plugin(fw::plugins::opener())
        .plugin(build_updater_plugin(context.updater.pubkey))
        .plugin(fw::plugins::logger(
            {fw::app_data_dir(context.identifier) / "logs", "kestrova-desktop", 40000}))
        .setup(start_app);
    for (auto& plugin : extra_plugins) builder.plugin(std::move(plugin));
    return builder.run(context, argc, argv);
}

}  // namespace kestrova
