/*
 * Checks that a line pushed to the update log goes two ways: into a bounded buffer held in the
 * app's state, and to the program log under a fixed target and prefix. The tests read the first
 * through the desktop_get_update_logs command and the second through a logging observer that fills
 * records. The two are independent, so a broken buffer does not silence the program log. The
 * states must be registered before a line is pushed or the command is called.
 */
#include "desktop_updates/update_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "desktop_updates/update_commands.hpp"
#include "headless_app.hpp"
#include "lib/logging.hpp"

namespace kestrova {
namespace {

using nlohmann::json;

// Owns its strings, because the observer is handed views that need not outlive the call.
struct Record {
    logging::Level level;
    std::string target;
    std::string message;
};

class UpdateLog : public ::testing::Test {
  protected:
    void SetUp() override {
        register_update_states(app.states());
        logging::set_observer(
            [this](logging::Level level, std::string_view target, std::string_view message) {
                std::lock_guard lock(mutex);
                records.push_back({level, std::string(target), std::string(message)});
            });
    }
    // The observer captures this, so it has to be removed before the fixture is destroyed.
    void TearDown() override { logging::set_observer(nullptr); }

    json logs() {
        auto reply = app.call(dispatch_command, "desktop_get_update_logs", json::object());
        EXPECT_TRUE(reply && reply->ok);
        // A missing reply gives JSON null, so the test fails on its comparison and does not
        // dereference nothing.
        return reply ? reply->value : json();
    }

    fw::HeadlessApp app{app_context(), {"kestrova-desktop"}};
    std::mutex mutex;
    std::vector<Record> records;
};

// Of 125 lines the oldest five are dropped, which leaves 125 down to 6.
TEST_F(UpdateLog, KeepsTheNewest120NewestFirst) {
    EXPECT_EQ(logs(), json::array());
    for (int i = 1; i <= 125; ++i) {
        push_update_log(app, "info", "linea " + std::to_string(i));
    }
    json entries = logs();
    ASSERT_EQ(entries.size(), 120u);
    EXPECT_EQ(entries.front()["message"], "linea 125");
    EXPECT_EQ(entries.back()["message"], "linea 6");
    // The fraction is optional and may not end in zero: "05.12Z" and "05Z" match, "05.120Z" does
    // not.
    const std::regex utc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d*[1-9])?Z)");
    for (const auto& entry : entries) {
        ASSERT_EQ(entry.size(), 4u);
        EXPECT_TRUE(std::regex_match(entry["timestamp"].get<std::string>(), utc))
            << entry["timestamp"];
        EXPECT_EQ(entry["source"], "runtime");
    }
}

// The match is exact and case-sensitive. "WARN" and "debug" are recorded as info, yet the buffer
// keeps the caller's own text.
TEST_F(UpdateLog, LevelTextChoosesTheRecordLevelAndIsKeptAsGiven) {
    const std::pair<const char*, logging::Level> cases[] = {
        {"info", logging::Level::info},   {"warn", logging::Level::warn},
        {"error", logging::Level::error}, {"WARN", logging::Level::info},
        {"debug", logging::Level::info},
    };
    for (const auto& [level, expected] : cases) {
        records.clear();
        push_update_log(app, level, std::string("mensaje ") + level);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, expected) << level;
        EXPECT_EQ(records[0].target, "kestrova_desktop_lib::desktop_updates");
        EXPECT_EQ(records[0].message, std::string("[DesktopUpdater] mensaje ") + level);
        EXPECT_EQ(logs().front()["level"], level);
    }
}

TEST_F(UpdateLog, ABrokenBufferDropsNewLinesButTheyStillReachTheProgramLog) {
    push_update_log(app, "info", "antes");
    try {
        // Unwinding past the held guard marks the buffer as broken. From then on a push skips it
        // without throwing, and reading it gives an error reply, not an empty list.
        auto held = app.state<DesktopUpdateLogBuffer>().entries.lock();
        throw std::runtime_error("a thread fails while holding the buffer");
    } catch (const std::runtime_error&) {
    }
    records.clear();
    push_update_log(app, "error", "despues");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "[DesktopUpdater] despues");

    auto reply = app.call(dispatch_command, "desktop_get_update_logs", json::object());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, "No se pudo leer el buffer interno de logs del updater.");
}

TEST_F(UpdateLog, ExtraArgumentsAreIgnored) {
    push_update_log(app, "info", "uno");
    auto reply = app.call(dispatch_command, "desktop_get_update_logs", json{{"x", 1}});
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(reply->value.size(), 1u);
}

}  // namespace
}  // namespace kestrova
