#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace fw {

struct LoggerSettings {
    std::filesystem::path log_dir;  // the program's log folder
    std::string file_stem;          // log file name without ".log"
    std::size_t max_file_bytes = 40000;
};

// The program's data folder: $XDG_DATA_HOME (or ~/.local/share) / identifier.
std::filesystem::path app_data_dir(const std::string& identifier);
// Where the per-user single-instance lock and socket live: $XDG_RUNTIME_DIR, or a folder only
// this user can reach (the shared temporary folder's kestrova-<uid> when it is the user's own
// with mode 0700, otherwise the same name in the user's cache folder); nullopt when there is
// none.
std::optional<std::filesystem::path> app_runtime_dir();

}  // namespace fw
