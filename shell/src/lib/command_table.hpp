#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "../../framework/app.hpp"
#include "outcome.hpp"

namespace kestrova {

enum class CommandRun {
    immediate,  // on the main thread, answered before dispatch returns
    task,       // on the runtime's worker pool; decodes its own arguments there
};

// Decodes its keys (in table order) and runs the operation. The reply is written by the
// dispatcher: a value as JSON, a failure as the rejection text.
using CommandOperation =
    std::function<Outcome<nlohmann::json>(const nlohmann::json& args, fw::App& app)>;

struct CommandSpec {
    std::string_view name;
    CommandRun run;
    CommandOperation operation;
};

// The program's commands. Each module contributes its rows.
std::span<const CommandSpec> command_table();

// Tests and the developer tool may add commands of their own before the first dispatch.
void register_extra_command(CommandSpec spec);

bool dispatch_command(fw::CommandCall call, fw::App& app);

// Rows contributed by each module, gathered by command_table().
void add_file_commands(std::vector<CommandSpec>& table);      // dialogs, files, opening
void add_auth_commands(std::vector<CommandSpec>& table);      // sign-in hand-off
void add_metadata_commands(std::vector<CommandSpec>& table);  // app metadata
void add_update_commands(std::vector<CommandSpec>& table);    // update check, install, log
void add_printer_commands(std::vector<CommandSpec>& table);   // printers, tickets
void add_pdf_commands(std::vector<CommandSpec>& table);       // PDF folders and saving

}  // namespace kestrova
