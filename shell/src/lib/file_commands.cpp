/*
 * Adds no rows: the table it is handed stays as it was.
 */
#include "command_table.hpp"

namespace kestrova {

void add_file_commands(std::vector<CommandSpec>&) {}

}  // namespace kestrova
