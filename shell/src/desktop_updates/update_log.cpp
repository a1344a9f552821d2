/*
 * Records update messages in two places, the program's log and a bounded in-memory buffer, and
 * turns the buffer's entries into JSON for the log command. The buffer's lock guards both writing
 * and reading.
 */
#include "update_log.hpp"

#include <chrono>
#include <string>

#include "lib/logging.hpp"
#include "rfc3339.hpp"

namespace kestrova {

void push_update_log(fw::App& app, std::string_view level, std::string_view message) {
    push_update_log(app.state<DesktopUpdateLogBuffer>(), level, message);
}

void push_update_log(DesktopUpdateLogBuffer& buffer, std::string_view level,
                     std::string_view message) {
    const std::string record = "[DesktopUpdater] " + std::string(message);
    // Any other level is logged as info, while the buffer entry keeps the level text as given.
    if (level == "warn") {
        logging::warn(kUpdateLogTarget, record);
    } else if (level == "error") {
        logging::error(kUpdateLogTarget, record);
    } else {
        logging::info(kUpdateLogTarget, record);
    }

    auto entries = buffer.entries.lock();
    if (entries.broken()) {
        return;  // the line reached the program's log; the buffer cannot be trusted to keep it
    }
    entries->push_front(DesktopUpdateLogEntry{format_rfc3339_utc(std::chrono::system_clock::now()),
                                              std::string(level), std::string(message), "runtime"});
    // New entries go in at the front, so the oldest is at the back: with 120 held, the push makes
    // 121 and one is dropped.
    while (entries->size() > DesktopUpdateLogBuffer::kCapacity) {
        entries->pop_back();
    }
}

Outcome<std::vector<DesktopUpdateLogEntry>> read_update_logs(DesktopUpdateLogBuffer& buffer) {
    auto entries = buffer.entries.lock();
    if (entries.broken()) {
        return fail("No se pudo leer el buffer interno de logs del updater.");
    }
    // Copied while the lock is held, so the caller can use the entries after it is released.
    return std::vector<DesktopUpdateLogEntry>(entries->begin(), entries->end());
}

nlohmann::json update_log_entry_json(const DesktopUpdateLogEntry& entry) {
    return nlohmann::json{{"timestamp", entry.timestamp},
                          {"level", entry.level},
                          {"message", entry.message},
                          {"source", entry.source}};
}

}  // namespace kestrova
