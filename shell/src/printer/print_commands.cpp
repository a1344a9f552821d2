#include "../lib/command_table.hpp"

namespace kestrova {

void add_printer_commands(std::vector<CommandSpec>&) {}

}  // namespace kestrova
