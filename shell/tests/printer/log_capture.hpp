/*
 * Turns each log record into one line of text and stores it for a test to compare. The constructor
 * registers the observer and the destructor removes it; a mutex guards the list because records
 * can arrive from other threads.
 */
#pragma once

// Collects the printer's log records as "LEVEL target message" while it lives.

#include <mutex>
#include <string>
#include <vector>

#include "lib/logging.hpp"

namespace kestrova::printer::test {

class LogCapture {
  public:
    LogCapture() {
        logging::set_observer(
            [this](logging::Level level, std::string_view target, std::string_view message) {
                // Indexed by the numeric value of Level, so the names must stay in that enum's
                // order.
                static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
                std::lock_guard lock(mutex_);
                lines_.push_back(std::string(kNames[static_cast<int>(level)]) + " " +
                                 std::string(target) + " " + std::string(message));
            });
    }
    ~LogCapture() { logging::set_observer(nullptr); }
    // The registered observer holds this object's address, so the object must not be copied.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kestrova::printer::test
