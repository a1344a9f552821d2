#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app.hpp"

namespace fw {

// Marks that the pages use to tell they run inside the shell.
inline constexpr const char* kPageScheme = "kestrova-app";
inline constexpr const char* kUserAgentMark = "KestrovaShell";

// One command call as the page posts it.
struct PageMessage {
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json payload;
};
std::optional<PageMessage> parse_page_message(const std::string& text);

// The script that settles the page's promise for call `id`.
std::string reply_script(std::uint64_t id, const CommandReply& reply);

// Injected at document start: the global object with its invoke function and the internals.
std::string bridge_script(const AppContext& context);

// The dialog plugin's page script: alerts become native message boxes the page does not wait
// for.
std::string dialog_page_script();

// Framework and plugin commands ("plugin:NAME|COMMAND") are checked against the window's
// permissions; the program's own commands never are. A refusal text, or nullopt.
bool is_framework_command(const std::string& command);
std::optional<std::string> check_framework_permission(const AppContext& context,
                                                      const std::string& command);

// The framework commands this layer implements itself (the message box).
CommandReply run_framework_command(App& app, const std::string& command,
                                   const nlohmann::json& payload);

}  // namespace fw
