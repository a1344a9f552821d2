#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "../../framework/app.hpp"
#include "lib/guarded_state.hpp"
#include "updater.hpp"

namespace kestrova {

// The update found by the last check, kept until it is installed. Lock it before the update
// log, never after.
struct PendingDesktopUpdate {
    GuardedState<std::optional<FoundUpdate>> slot;
};

// One line of the update log.
struct DesktopUpdateLogEntry {
    std::string timestamp;  // RFC 3339, UTC; empty when the moment cannot be written so
    std::string level;      // as the caller gave it: "info", "warn", "error"
    std::string message;
    std::string source;  // always "runtime"
};

// The last 120 update log entries, newest first.
struct DesktopUpdateLogBuffer {
    static constexpr std::size_t kCapacity = 120;
    GuardedState<std::deque<DesktopUpdateLogEntry>> entries;
};

// Registers the pending update, then the update log, as the start-up order asks.
void register_update_states(fw::StateRegistry& states);

}  // namespace kestrova
