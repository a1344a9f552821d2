// Test-only program: checks for an update and installs it like the program does, with the
// start of the installer recorded into a file instead of happening. A successful install ends
// this process through the application's own exit, with code 0.
//
//   update_install_probe ENDPOINT PUBKEY_BASE64 CA_FILE RECORD_FILE

#include <iostream>

#include "app/command_table.hpp"
#include "update_test_env.hpp"

namespace {

using namespace kestrova;

class FileRecordingLauncher : public InstallerLauncher {
  public:
    explicit FileRecordingLauncher(std::filesystem::path record) : record_(std::move(record)) {}
    std::optional<std::string> start(const InstallerCommand& command) override {
        nlohmann::json entry{{"installer", command.installer.string()},
                             {"program", command.program.string()},
                             {"words", command.words},
                             {"parameters", command.parameters}};
        testing::write_file(record_, entry.dump());
        return std::nullopt;
    }

  private:
    std::filesystem::path record_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "uso: update_install_probe ENDPOINT PUBKEY CA RECORD\n";
        return 2;
    }
    fw::HeadlessApp app(testing::test_context(argv[1], argv[1]),
                        {"kestrova-desktop", "kestrova://auth/google?status=ok&state=x"});
    testing::install_test_updater(app, argv[2], argv[3],
                                  std::make_shared<FileRecordingLauncher>(argv[4]));
    auto check = app.call(dispatch_command, "desktop_check_for_updates", nlohmann::json::object());
    if (!check || !check->ok) {
        std::cout << (check ? check->value.dump() : "no dispatch") << "\n";
        return 3;
    }
    auto install =
        app.call(dispatch_command, "desktop_install_pending_update", nlohmann::json::object());
    std::cout << (install ? install->value.dump() : "no dispatch") << "\n";
    return 4;  // an install that comes back has failed
}
