/*
 * Sends log records to a shared spdlog logger and then to an optional observer. One mutex guards
 * the logger, the observer and the console choice, and it is held only to read or swap them, not
 * while a record is written. Without an earlier init_outputs, the first record that passes the
 * filter builds a console-only logger.
 */
#include "logging.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <vector>

namespace kestrova::logging {

namespace {

struct LogState {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    Observer observer;
    bool console_on_stderr = false;
};

LogState& state() {
    static LogState instance;
    return instance;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
    auto logger = std::make_shared<spdlog::logger>("kestrova", sinks.begin(), sinks.end());
    // Layout: [date time][target][LEVEL] message
    logger->set_pattern("[%Y-%m-%d][%H:%M:%S]%v");
    logger->set_level(spdlog::level::info);
    // Each record that passes the level is flushed at once, so it does not wait in a buffer if the
    // process dies.
    logger->flush_on(spdlog::level::info);
    return logger;
}

// The console sink: standard output, or standard error for tools whose standard output is an
// answer. Called with the state's mutex held.
spdlog::sink_ptr console_sink(const LogState& s) {
    if (s.console_on_stderr) return std::make_shared<spdlog::sinks::stderr_sink_mt>();
    return std::make_shared<spdlog::sinks::stdout_sink_mt>();
}

}  // namespace

bool enabled(Level level) { return level >= Level::info; }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) {
        return;
    }
    auto& s = state();
    std::shared_ptr<spdlog::logger> logger;
    // Copies are taken under the lock and used after it is released: an observer may log or
    // replace itself without deadlocking, and a logger swapped out meanwhile lives until this
    // record is written.
    Observer observer;
    {
        std::lock_guard lock(s.mutex);
        if (!s.logger) {
            s.logger = make_logger({console_sink(s)});
        }
        logger = s.logger;
        observer = s.observer;
    }
    // Indexed by the Level value, so the order must match the enum's.
    static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    logger->log(to_spdlog(level), "[{}][{}] {}", target, kNames[static_cast<int>(level)], message);
    if (observer) {
        observer(level, target, message);
    }
}

void init_outputs(const std::filesystem::path& log_dir, std::string_view file_stem,
                  std::size_t max_file_bytes) {
    auto& s = state();
    std::vector<spdlog::sink_ptr> sinks;
    {
        std::lock_guard lock(s.mutex);
        sinks.push_back(console_sink(s));
    }
    // A folder that cannot be created is not reported here; opening the file below then throws and
    // is caught.
    std::error_code ignored;
    std::filesystem::create_directories(log_dir, ignored);
    try {
        // One older file is kept beside the current one.
        auto file = log_dir / (std::string(file_stem) + ".log");
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(),
                                                                               max_file_bytes, 1));
    } catch (const spdlog::spdlog_ex&) {
        // An unwritable log folder leaves standard output as the only record.
    }
    std::lock_guard lock(s.mutex);
    s.logger = make_logger(std::move(sinks));
}

void console_to_stderr() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Dropping the logger also drops its file sink, and the next record rebuilds only the console.
    // Call this before init_outputs when the file is wanted too.
    s.console_on_stderr = true;
    s.logger.reset();  // made again, on standard error, by the next record
}

void set_observer(Observer observer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}

}  // namespace kestrova::logging
