#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova::logging {

enum class Level { debug, info, warn, error };

// Targets are module paths, as in "kestrova_desktop_lib::printer".
inline constexpr std::string_view kLibTarget = "kestrova_desktop_lib";

// Records below Info are dropped everywhere in the shell.
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

inline void debug(std::string_view target, std::string_view message) {
    write(Level::debug, target, message);
}
inline void info(std::string_view target, std::string_view message) {
    write(Level::info, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
    write(Level::warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
    write(Level::error, target, message);
}

// Standard output plus a size-limited file in the given folder.
void init_outputs(const std::filesystem::path& log_dir, std::string_view file_stem,
                  std::size_t max_file_bytes);

// The console copy of every record goes to standard error from now on (the developer tool,
// whose standard output holds the answer alone).
void console_to_stderr();

// Tests observe every record that passes the level filter.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_observer(Observer observer);

}  // namespace kestrova::logging
