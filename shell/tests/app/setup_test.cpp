/*
 * Checks start-up and window focusing on a headless app whose window can be made to fail or be
 * left out, and the level filter of the logger. setup_app runs after the shared states are
 * registered, and a failed window request must not stop what follows.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.hpp"
#include "config/app_config.hpp"
#include "headless_app.hpp"
#include "lib/logging.hpp"

namespace kestrova {
namespace {

class FakeWindow : public fw::Window {
  public:
    std::string label() const override { return "main"; }
    bool set_title(const std::string& title) override {
        // Stored even when the request reports failure.
        title_ = title;
        return !fail_;
    }
    std::string title() const override { return title_; }
    bool show() override { return record("show"); }
    bool unminimize() override { return record("unminimize"); }
    bool set_focus() override { return record("focus"); }

    // Makes all four requests return false; they are still recorded or stored.
    bool fail_ = false;
    std::vector<std::string> requests;

  private:
    bool record(const char* what) {
        requests.emplace_back(what);
        return !fail_;
    }
    std::string title_ = "Kestrova Desktop";
};

class WindowedApp : public fw::HeadlessApp {
  public:
    WindowedApp(std::vector<std::string> args, bool with_window)
        : fw::HeadlessApp(app_context(), std::move(args)), with_window_(with_window) {}
    std::vector<fw::Window*> windows() override {
        // An empty list stands for an app that has no window.
        if (!with_window_) return {};
        return {&window};
    }
    FakeWindow window;

  private:
    bool with_window_;
};

// The observer holds a pointer to this object, so the destructor removes it before the records go
// away.
struct CapturedLog {
    CapturedLog() {
        logging::set_observer([this](logging::Level level, std::string_view, std::string_view m) {
            std::lock_guard lock(mutex);
            // Copied into a string, since the view need not outlive the call.
            records.emplace_back(level, std::string(m));
        });
    }
    ~CapturedLog() { logging::set_observer(nullptr); }
    std::mutex mutex;
    std::vector<std::pair<logging::Level, std::string>> records;
};

TEST(SetupApp, WithoutArgumentsOnlySetsTheTitle) {
    CapturedLog log;
    WindowedApp app({"/opt/kestrova/kestrova-desktop"}, true);
    register_shared_states(app.states());
    setup_app(app);
    EXPECT_EQ(app.window.title(), "Kestrova Desktop v0.3.4");
    EXPECT_TRUE(log.records.empty());
}

TEST(SetupApp, AFailingTitleRequestIsDroppedAndNoWindowIsNoError) {
    WindowedApp failing({"kestrova-desktop"}, true);
    register_shared_states(failing.states());
    failing.window.fail_ = true;
    setup_app(failing);  // must not throw or abort

    // Both calls must simply return when there is no window; reaching the end is the check.
    WindowedApp windowless({"kestrova-desktop"}, false);
    register_shared_states(windowless.states());
    setup_app(windowless);
    focus_main_window(windowless);
}

TEST(FocusMainWindow, ShowsUnminimisesAndFocusesEvenWhenOneRequestFails) {
    WindowedApp app({"kestrova-desktop"}, true);
    app.window.fail_ = true;
    focus_main_window(app);
    // All three requests return false here, yet the full sequence is still sent.
    EXPECT_EQ(app.window.requests, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST(Logging, DebugRecordsAreDroppedInfoAndAboveWritten) {
    CapturedLog log;
    logging::debug("kestrova_desktop_lib", "no se escribe");
    logging::info("kestrova_desktop_lib", "se escribe");
    logging::warn("kestrova_desktop_lib::printer", "aviso");
    // The info and warn records; the debug one never reaches the observer.
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].second, "se escribe");
    EXPECT_FALSE(logging::enabled(logging::Level::debug));
}

}  // namespace
}  // namespace kestrova
