/*
 * Adds no PDF commands: the table it is handed stays unchanged.
 */
#include "command_table.hpp"

namespace kestrova {

void add_pdf_commands(std::vector<CommandSpec>&) {}

}  // namespace kestrova
