// The program with a test page as its start page and a few commands of the tests' own, so the
// end-to-end tests drive the real window, web view, bridge and dispatcher.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "lib/app.hpp"
#include "lib/app_config.hpp"
#include "lib/command_args.hpp"
#include "lib/command_table.hpp"

namespace {

std::atomic<int> g_needs_text_runs{0};

void register_e2e_commands() {
    using kestrova::CommandRun;
    using nlohmann::json;
    kestrova::register_extra_command(
        {"e2e_echo", CommandRun::immediate,
         [](const json& args, fw::App&) -> kestrova::Outcome<json> { return args; }});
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
         [](const json& args, fw::App&) -> kestrova::Outcome<json> { return args; }});
    kestrova::register_extra_command({"e2e_needs_text_runs", CommandRun::immediate,
                                      [](const json&, fw::App&) -> kestrova::Outcome<json> {
                                          return json(g_needs_text_runs.load());
                                      }});
    kestrova::register_extra_command({"e2e_report", CommandRun::immediate,
                                      [](const json& args, fw::App&) -> kestrova::Outcome<json> {
                                          std::cout << "E2E-REPORT " << args.dump() << std::endl;
                                          return json(nullptr);
                                      }});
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
    return kestrova::run(argc, argv, context);
}
