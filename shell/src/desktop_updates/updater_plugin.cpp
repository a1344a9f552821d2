#include "updater_plugin.hpp"

namespace kestrova {

fw::Plugin build_updater_plugin(const std::string&) {
    return {"updater", [](fw::PluginHost&) -> std::optional<std::string> { return std::nullopt; }};
}

}  // namespace kestrova
