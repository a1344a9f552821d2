#include <memory>

#include "../lib/command_table.hpp"
#include "update_state.hpp"

namespace kestrova {

struct PendingDesktopUpdate {};
struct DesktopUpdateLogBuffer {};

void register_update_states(fw::StateRegistry& states) {
    states.manage(std::make_unique<PendingDesktopUpdate>());
    states.manage(std::make_unique<DesktopUpdateLogBuffer>());
}

void add_update_commands(std::vector<CommandSpec>&) {}
void add_metadata_commands(std::vector<CommandSpec>&) {}

}  // namespace kestrova
