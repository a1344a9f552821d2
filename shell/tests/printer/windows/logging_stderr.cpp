// Stand-in for the shell's log facility in the Windows test build, which has no logging
// library: every record from Info up goes to standard error as "LEVEL target message".

#include <cstdio>
#include <string>

#include "lib/logging.hpp"

namespace kestrova::logging {

bool enabled(Level level) { return level >= Level::info; }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) {
        return;
    }
    static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    std::string line = std::string(kNames[static_cast<int>(level)]) + " " + std::string(target) +
                       " " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void init_outputs(const std::filesystem::path&, std::string_view, std::size_t) {}

void set_observer(Observer) {}

}  // namespace kestrova::logging
