#pragma once

#include <span>
#include <vector>

#include "../../framework/app.hpp"
#include "../../framework/command_spec.hpp"

namespace kestrova {

// The program's commands. Each module contributes its rows.
std::span<const CommandSpec> command_table();

// Tests and the developer tool may add commands of their own before the first dispatch.
void register_extra_command(CommandSpec spec);

bool dispatch_command(fw::CommandCall call, fw::App& app);

// The program's own rows, gathered by command_table() with each module's (printers, updates).
void add_file_commands(std::vector<CommandSpec>& table);      // dialogs, files, opening
void add_auth_commands(std::vector<CommandSpec>& table);      // sign-in hand-off
void add_metadata_commands(std::vector<CommandSpec>& table);  // app metadata
void add_pdf_commands(std::vector<CommandSpec>& table);       // PDF folders and saving

}  // namespace kestrova
