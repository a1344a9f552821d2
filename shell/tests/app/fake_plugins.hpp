#pragma once

// Fakes of the dialog and opener plugins for the command tests: they record what the commands
// asked for and answer what the test set. The real GTK and GIO plugins have tests of their own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "headless_app.hpp"
#include "lib/logging.hpp"

namespace kestrova::testing {

struct FakeOpenerLog {
    std::vector<std::string> opened;     // paths and URLs, in order
    std::optional<std::string> failure;  // answered to every request when set
};

class FakeOpener : public fw::OpenerPlugin {
  public:
    explicit FakeOpener(std::shared_ptr<FakeOpenerLog> log) : log_(std::move(log)) {}
    std::optional<std::string> open_path(const std::filesystem::path& path) override {
        log_->opened.push_back(path.string());
        return log_->failure;
    }
    std::optional<std::string> open_url(const std::string& url) override {
        log_->opened.push_back(url);
        return log_->failure;
    }

  private:
    std::shared_ptr<FakeOpenerLog> log_;
};

struct FakeDialogLog {
    std::vector<std::string> kinds;  // "folder", "file", "save"
    std::vector<fw::DialogRequest> requests;
    std::optional<std::filesystem::path> answer;  // nullopt: the user cancels
};

class FakeDialogs : public fw::DialogPlugin {
  public:
    explicit FakeDialogs(std::shared_ptr<FakeDialogLog> log) : log_(std::move(log)) {}
    std::optional<std::filesystem::path> pick_folder(const fw::DialogRequest& r) override {
        return record("folder", r);
    }
    std::optional<std::filesystem::path> pick_file(const fw::DialogRequest& r) override {
        return record("file", r);
    }
    std::optional<std::filesystem::path> save_file(const fw::DialogRequest& r) override {
        return record("save", r);
    }

  private:
    std::optional<std::filesystem::path> record(const char* kind, const fw::DialogRequest& r) {
        log_->kinds.push_back(kind);
        log_->requests.push_back(r);
        return log_->answer;
    }
    std::shared_ptr<FakeDialogLog> log_;
};

// Records every log line that passes the level filter while it lives.
struct LogRecord {
    logging::Level level;
    std::string target;
    std::string message;
};

class CapturedLog {
  public:
    CapturedLog() {
        logging::set_observer(
            [this](logging::Level level, std::string_view target, std::string_view message) {
                records.push_back({level, std::string(target), std::string(message)});
            });
    }
    ~CapturedLog() { logging::set_observer(nullptr); }
    std::vector<LogRecord> records;
};

}  // namespace kestrova::testing
