#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "logging_settings.hpp"

namespace fw {

// What a plugin may change while the application is being built.
class PluginHost {
  public:
    virtual ~PluginHost() = default;
    virtual App& app() = 0;
    virtual void set_dialogs(std::unique_ptr<DialogPlugin> dialogs) = 0;
    virtual void set_opener(std::unique_ptr<OpenerPlugin> opener) = 0;
    // Runs at document start in every page, before the page's own scripts.
    virtual void add_page_script(std::string script) = 0;
};

// A plugin initialises once, in the order it was added; an error text stops the build.
struct Plugin {
    std::string name;
    std::function<std::optional<std::string>(PluginHost&)> init;
};

namespace plugins {
// Takes the system-wide lock named after the identifier; a second start forwards its command
// line and working folder to the running instance and ends with exit code 0.
Plugin single_instance(SecondLaunchHandler on_second_launch);
// Picks the configured schemes' URLs out of the arguments; no page listens, so it only logs.
Plugin deep_link();
Plugin dialog();
Plugin opener();
Plugin logger(LoggerSettings settings);
}  // namespace plugins

class Builder {
  public:
    template <class T>
    Builder& manage(std::unique_ptr<T> state) {
        states_.manage(std::move(state));
        return *this;
    }
    StateRegistry& states() { return states_; }
    Builder& invoke_handler(CommandHandler handler);
    Builder& plugin(Plugin plugin);
    Builder& setup(std::function<void(App&)> setup);

    // Builds the application and runs its event loop; returns the process exit code (0 when
    // the window closes, 101 when the application cannot be built or run).
    int run(const AppContext& context, int argc, char** argv);

  private:
    StateRegistry states_;
    CommandHandler handler_;
    std::vector<Plugin> plugins_;
    std::function<void(App&)> setup_;
};

}  // namespace fw
