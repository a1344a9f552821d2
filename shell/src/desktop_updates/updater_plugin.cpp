#include "updater_plugin.hpp"

#include "updater.hpp"

namespace kestrova {

// The component is kept among the application's states, where the update commands find it.
fw::Plugin build_updater_plugin(const std::string& pubkey) {
    return {"updater", [pubkey](fw::PluginHost& host) -> std::optional<std::string> {
                host.app().states().manage(make_updater_component(pubkey));
                return std::nullopt;
            }};
}

}  // namespace kestrova
