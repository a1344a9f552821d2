/*
 * Gives update tests a ready application wired to a local update server, and helpers that drive it
 * through the command dispatcher. The costly pieces (folder, authority, keys, server) are static
 * and shared by a suite, while the application, the launcher and the captured log records belong
 * to one test. A test usually sets the server's routes, calls make_app, then uses call and
 * inspects the reply, the update log or the pending slot.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "desktop_updates/update_state.hpp"
#include "lib/logging.hpp"
#include "update_test_env.hpp"

namespace kestrova::testing {

// One authority, two minisign key pairs (the trusted "project" one and an "other" one) and one
// update server per test process; each test gets its own application.
class UpdateFlow : public ::testing::Test {
  protected:
    using json = nlohmann::json;

    static void SetUpTestSuite() {
        // The folder comes first because the authority, the keys and the server all put their
        // files in it.
        folder_ = std::make_unique<TempFolder>();
        authority_ = std::make_unique<TestAuthority>(make_test_authority(folder_->path()));
        project_ = std::make_unique<MinisignKeys>(make_minisign_keys(folder_->path(), "project"));
        other_ = std::make_unique<MinisignKeys>(make_minisign_keys(folder_->path(), "other"));
        server_ = std::make_unique<UpdateServer>(folder_->path(), *authority_);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the server process has to end before the folder holding its
        // routes and log is removed.
        server_.reset();
        other_.reset();
        project_.reset();
        authority_.reset();
        folder_.reset();
    }

    void SetUp() override {
        // The observer captures this fixture and copies both views into strings, since a view may
        // not outlive the logging call.
        logging::set_observer(
            [this](logging::Level level, std::string_view target, std::string_view message) {
                std::lock_guard lock(records_mutex_);
                records_.push_back({level, std::string(target), std::string(message)});
            });
    }
    // Members are destroyed in reverse order, so records_ goes before app_. Without this reset, a
    // line logged while the application is torn down would reach a dead vector.
    void TearDown() override { logging::set_observer(nullptr); }

    // Calling it again replaces the application and its state, which is how loops over cases start
    // afresh. The launcher is kept, so its recorded starts add up over the whole test.
    RecordingExitApp& make_app(const std::string& primary, const std::string& fallback,
                               const std::string& version = "") {
        app_ = std::make_unique<RecordingExitApp>(test_context(primary, fallback, version),
                                                  std::vector<std::string>{"kestrova-desktop"});
        install_test_updater(*app_, project_->pubkey_base64, authority_->ca_certificate, launcher_);
        return *app_;
    }

    // Calls a command through the real dispatcher: ok and the answer, or the message.
    fw::CommandReply call(const std::string& command) {
        auto reply = app_->call(dispatch_command, command, json::object());
        EXPECT_TRUE(reply.has_value()) << command;
        return reply.value_or(fw::CommandReply::failure("not dispatched"));
    }

    // The update log's messages, oldest first.
    std::vector<std::string> log_lines() {
        auto reply = call("desktop_get_update_logs");
        std::vector<std::string> lines;
        // The command answers newest first, hence the reverse walk.
        for (auto it = reply.value.rbegin(); it != reply.value.rend(); ++it) {
            lines.push_back((*it)["message"].get<std::string>());
        }
        return lines;
    }

    bool update_pending() {
        auto slot = app_->state<PendingDesktopUpdate>().slot.lock();
        return slot->has_value();
    }

    // A file on disk served by the test server, signed by `keys`.
    struct Release {
        fs::path file;
        std::string signature;
    };
    Release release_file(const std::string& name, const std::string& bytes,
                         const MinisignKeys& keys, SignatureKind kind = SignatureKind::prehashed) {
        auto file = folder_->path() / name;
        // The bytes must be on disk before signing, because minisign reads the file itself.
        write_file(file, bytes);
        return {file, sign_file(keys, file, kind)};
    }

    static json manifest(const std::string& version, const std::string& url,
                         const std::string& signature,
                         const std::string& key = "linux-x86_64-nsis") {
        return json{{"version", version},
                    {"notes", "Notas de prueba"},
                    {"pub_date", "2026-01-15T10:00:00Z"},
                    {"platforms", {{key, {{"url", url}, {"signature", signature}}}}}};
    }
    static json served(const json& body) { return json{{"body", body.dump()}}; }

    struct Record {
        logging::Level level;
        std::string target;
        std::string message;
    };
    std::vector<Record> records() {
        // Returns a copy taken under the lock, so a test can walk it while more lines are being
        // logged.
        std::lock_guard lock(records_mutex_);
        return records_;
    }

    static inline std::unique_ptr<TempFolder> folder_;
    static inline std::unique_ptr<TestAuthority> authority_;
    static inline std::unique_ptr<MinisignKeys> project_;
    static inline std::unique_ptr<MinisignKeys> other_;
    static inline std::unique_ptr<UpdateServer> server_;

    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
    std::unique_ptr<RecordingExitApp> app_;
    std::mutex records_mutex_;
    std::vector<Record> records_;
};

}  // namespace kestrova::testing
