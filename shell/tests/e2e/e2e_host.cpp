// The program with a test page as its start page and a few commands of the tests' own, so the
// end-to-end tests drive the real window, web view, bridge and dispatcher.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "desktop_updates/installer_launch.hpp"
#include "desktop_updates/updater.hpp"
#include "lib/command_args.hpp"

namespace {

std::atomic<int> g_needs_text_runs{0};

const char* environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The update tests' own server and key, given through the environment of this test host only.
void apply_test_update_settings(fw::AppContext& context) {
    if (const char* primary = environment_text("KESTROVA_E2E_UPDATE_PRIMARY")) {
        const char* fallback = environment_text("KESTROVA_E2E_UPDATE_FALLBACK");
        context.updater.endpoints = {primary, fallback ? fallback : primary};
    }
    if (const char* key = environment_text("KESTROVA_E2E_UPDATE_PUBKEY")) {
        context.updater.pubkey = key;
    }
}

// A verified installer is never started by the tests.
class RefusingLauncher : public kestrova::InstallerLauncher {
  public:
    std::optional<std::string> start(const kestrova::InstallerCommand&) override {
        return std::string("El host de pruebas no inicia instaladores.");
    }
};

void register_e2e_commands() {
    using kestrova::CommandRun;
    using nlohmann::json;
    kestrova::register_extra_command(
        {"e2e_echo", CommandRun::immediate,
         [](json args, fw::App&) -> kestrova::Outcome<json> { return args; }});
    kestrova::register_extra_command({"e2e_needs_text", CommandRun::immediate,
                                      [](const json& args, fw::App&) -> kestrova::Outcome<json> {
                                          auto text =
                                              kestrova::decode_text(args, "text", "e2e_needs_text");
                                          if (!text) return text.failure();
                                          ++g_needs_text_runs;
                                          return json(*text);
                                      }});
    kestrova::register_extra_command(
        {"e2e_task_echo", CommandRun::task,
         [](json args, fw::App&) -> kestrova::Outcome<json> { return args; }});
    kestrova::register_extra_command({"e2e_needs_text_runs", CommandRun::immediate,
                                      [](const json&, fw::App&) -> kestrova::Outcome<json> {
                                          return json(g_needs_text_runs.load());
                                      }});
    // Trusts the test's certificate authority instead of the system's, before any check runs.
    kestrova::register_extra_command(
        {"e2e_use_test_update_authority", CommandRun::immediate,
         [](const json&, fw::App& app) -> kestrova::Outcome<json> {
             const char* authority = environment_text("KESTROVA_E2E_UPDATE_CA");
             if (!authority) return kestrova::fail("KESTROVA_E2E_UPDATE_CA no esta definido.");
             auto& component = app.states().get<kestrova::UpdaterComponent>();
             component.trust_anchors = authority;
             component.launcher = std::make_shared<RefusingLauncher>();
             return json(nullptr);
         }});
    kestrova::register_extra_command({"e2e_report", CommandRun::immediate,
                                      [](const json& args, fw::App&) -> kestrova::Outcome<json> {
                                          std::cout << "E2E-REPORT " << args.dump() << std::endl;
                                          return json(nullptr);
                                      }});
}

// A script of the test's own, injected into the program's pages after the bridge (the start
// benchmark watches the real start page with it).
std::vector<fw::Plugin> test_page_scripts() {
    const char* file = environment_text("KESTROVA_E2E_PAGE_SCRIPT");
    if (!file) return {};
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return {{"e2e-page-script",
             [script = text.str()](fw::PluginHost& host) -> std::optional<std::string> {
                 if (script.empty())
                     return std::string("KESTROVA_E2E_PAGE_SCRIPT vacio o ilegible");
                 host.add_page_script(script);
                 return std::nullopt;
             }}};
}

}  // namespace

int main(int argc, char** argv) {
    auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::cout << "E2E-START " << started << std::endl;
    register_e2e_commands();
    fw::AppContext context = kestrova::app_context();
    if (const char* page = std::getenv("KESTROVA_E2E_PAGE"); page && *page) {
        context.window.url = page;
    }
    apply_test_update_settings(context);
    return kestrova::run(argc, argv, context, test_page_scripts());
}
