#pragma once

#include <string_view>
#include <vector>

#include "../../framework/app.hpp"
#include "lib/outcome.hpp"
#include "update_state.hpp"

namespace kestrova {

// The program's log target of the update lines.
inline constexpr std::string_view kUpdateLogTarget = "kestrova_desktop_lib::desktop_updates";

// One line into the program's log ("[DesktopUpdater] " + message, at Warn for "warn", Error for
// "error", Info otherwise) and, unless the buffer's lock is broken, at the front of the update
// log. The log record is written before the buffer is locked.
void push_update_log(fw::App& app, std::string_view level, std::string_view message);
void push_update_log(DesktopUpdateLogBuffer& buffer, std::string_view level,
                     std::string_view message);

// Every entry, newest first, or the message of a broken buffer.
Outcome<std::vector<DesktopUpdateLogEntry>> read_update_logs(DesktopUpdateLogBuffer& buffer);

nlohmann::json update_log_entry_json(const DesktopUpdateLogEntry& entry);

}  // namespace kestrova
