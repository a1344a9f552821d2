#pragma once

#include "../../framework/app.hpp"

namespace kestrova {

// The update found by the last check, kept until it is installed.
struct PendingDesktopUpdate;
// The last 120 update log entries, newest first.
struct DesktopUpdateLogBuffer;

// Registers the pending update, then the update log, as the start-up order asks.
void register_update_states(fw::StateRegistry& states);

}  // namespace kestrova
