#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app.hpp"

namespace fw {

// Marks that the pages use to tell they run inside the shell.
inline constexpr const char* kPageScheme = "kestrova-app";
inline constexpr const char* kUserAgentMark = "KestrovaShell";
// The one host of the asset scheme, and the origin of the program's own pages.
inline constexpr const char* kPageHost = "localhost";
inline constexpr const char* kPageOrigin = "kestrova-app://localhost";

// Nesting deeper than this in a page message is refused before it is parsed: no command takes
// more than a few levels, and the parsed value is walked recursively afterwards.
inline constexpr std::size_t kMaxMessageDepth = 256;

// One command call as the page posts it: {"token": ..., "cmd": ..., "payload": ...}.
struct PageMessage {
    std::string token;
    std::string command;
    nlohmann::json payload;
};

// Reads one message. `text` is changed in place: lone UTF-16 surrogates written as \uXXXX
// escapes become U+FFFD (same length). A message that cannot be read gives the Spanish
// refusal that rejects the call.
std::variant<PageMessage, std::string> read_page_message(char* text, std::size_t size);
inline std::variant<PageMessage, std::string> read_page_message(std::string& text) {
    return read_page_message(text.data(), text.size());
}

// The fast reader of this thread's messages gives back what it kept for the largest of them
// and starts small again (when large messages have stopped).
void release_message_reader();

// How many of this thread's messages the fast reader could not settle, so that they were read a
// second time by the library's parser.
std::size_t page_messages_read_again();

// The text that settles the page's promise: "1" + JSON of the answer, or "0" + JSON of the
// rejection value; a text answer of valid UTF-8 without NUL as "t" + the text itself.
std::string reply_text(const CommandReply& reply);

// A fresh random secret for this run: the bridge of the program's own pages sends it with each
// call, and no other page or frame knows it.
std::string make_bridge_token();

// Injected at document start into the program's own pages: the global object with its invoke
// function, the internals, and the reports of uncaught errors to the program's log.
std::string bridge_script(const AppContext& context, const std::string& token);

// The dialog plugin's page script: alerts become native message boxes the page does not wait
// for.
std::string dialog_page_script();

// Framework and plugin commands ("plugin:NAME|COMMAND") are checked against the window's
// permissions; the program's own commands never are. A refusal text, or nullopt.
bool is_framework_command(const std::string& command);
std::optional<std::string> check_framework_permission(const AppContext& context,
                                                      const std::string& command);

// The page opened an overlay of its own under the pointer: the tooltip shown then goes (it would
// stay on top of the overlay). Needs no grant: it only hides a tooltip.
inline constexpr const char* kTooltipDownCommand = "plugin:window|take_down_tooltip";

// The bridge's report of an uncaught error or unhandled rejection in the page.
inline constexpr const char* kPageErrorCommand = "plugin:log|page_error";
// Writes the report to the program's log, without secrets; always answers null.
CommandReply log_page_error(const nlohmann::json& payload);
// The text of a page's report with what may be a secret taken out: query strings and fragments
// of addresses, tokens, keys and passwords, long opaque strings, mail addresses; cut to `limit`.
std::string redact_page_text(std::string_view text, std::size_t limit);

// The framework commands this layer implements itself (the message box).
CommandReply run_framework_command(App& app, const std::string& command,
                                   const nlohmann::json& payload);

}  // namespace fw
