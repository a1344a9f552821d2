#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "fake_dialog_plugin.hpp"
#include "headless_app.hpp"
#include "pdf_checks.hpp"
#include "pdf_environment.hpp"

namespace kestrova::testing {

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The PDF commands as the page calls them, in a headless application with a fake save dialog,
// local time at -03:00 and a fresh home folder of the test's own (USERPROFILE unset).
class PdfSavingTest : public ::testing::Test {
  protected:
    PdfSavingTest() {
        auto dialogs = std::make_unique<FakeDialogPlugin>();
        dialogs_ = dialogs.get();
        app_ = std::make_unique<fw::HeadlessApp>(
            app_context(), std::vector<std::string>{"kestrova-desktop"}, std::move(dialogs));
        register_shared_states(app_->states());
        env_.use_argentine_time();
        home_ = fresh_test_folder(std::string("saving_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        env_.set("USERPROFILE", std::nullopt);
        env_.set("HOME", home_.string());
    }

    fw::CommandReply call(const std::string& command, nlohmann::json args) {
        auto reply = app_->call(dispatch_command, command, std::move(args));
        EXPECT_TRUE(reply.has_value()) << command << " is in the command table";
        return reply.value_or(fw::CommandReply::failure("no reply"));
    }

    EnvironmentGuard env_;
    FakeDialogPlugin* dialogs_ = nullptr;
    std::unique_ptr<fw::HeadlessApp> app_;
    std::filesystem::path home_;
};

}  // namespace kestrova::testing
