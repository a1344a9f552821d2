// desktop_check_for_updates against a real HTTPS update server.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "config/app_config.hpp"
#include "desktop_updates/minisign.hpp"
#include "support/update_flow_fixture.hpp"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::UpdateFlow;

const std::string kPrimary = "/primary/latest.json";
const std::string kFallback = "/fallback/latest.json";
// The checks only hand this address back as downloadUrl, so nothing has to answer there.
const std::string kInstaller = "https://127.0.0.1:9/kestrova-2.0.0.exe";

// Every call may pick a different port, so a test that later looks for the address in a message
// has to keep the returned string.
std::string unreachable() {
    return "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest.json";
}

// Compares whole log lines, so the path has to match exactly; a query string or a longer path
// would not count.
bool asked(const std::vector<std::string>& requests, const std::string& path) {
    return std::find(requests.begin(), requests.end(), path) != requests.end();
}

class UpdateCheck : public UpdateFlow {
  protected:
    // A manifest of `size` bytes exactly, valid and newer, its notes making up the length.
    static std::string manifest_of_size(std::size_t size) {
        json body = manifest("2.0.0", kInstaller, "c2ln");
        body["notes"] = "";
        // With empty notes the dump already contains the quotes, and each n adds exactly one byte
        // because it needs no escaping. If the empty form took 200 bytes, a size of 1048576 would
        // add 1048376 letters. The size must not be below the empty form's length, as the unsigned
        // subtraction would wrap around.
        body["notes"] = std::string(size - body.dump().size(), 'n');
        return body.dump();
    }
};

TEST_F(UpdateCheck, UnreachablePrimaryThenFallbackWithANewerVersion) {
    // Only the fallback has a route, and the primary points at a closed port, so the new version
    // can come from the fallback alone.
    server_->set_routes({{kFallback, served(manifest("2.0.0", kInstaller, "c2ln"))}});
    auto primary = unreachable();
    make_app(primary, server_->url(kFallback));

    auto reply = call("desktop_check_for_updates");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["status"], "update_available");
    EXPECT_EQ(reply.value["version"], "2.0.0");
    EXPECT_EQ(reply.value["downloadUrl"], kInstaller);

    // The whole list is compared, so an extra line about the failed primary in the update log
    // would fail the test.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "Inicio de verificacion desktop. Version instalada: v0.3.4.",
                  "Endpoints del updater listos: " + primary + " | " + server_->url(kFallback),
                  "Nueva version detectada: v2.0.0. Target: linux. Descarga: " + kInstaller}));
    // The failed primary shows only in the program's log, in the updater's own record.
    auto all = records();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& record) {
        return record.target == "kestrova_desktop_lib::desktop_updates::updater" &&
               record.level == logging::Level::warn &&
               record.message.find(primary) != std::string::npos;
    }));
    EXPECT_TRUE(update_pending());
}

// A redirect from https to plain http is not followed, even when the http answer would be a
// good manifest: the endpoint counts as failed and the fallback is asked.
TEST_F(UpdateCheck, ARedirectToPlainHttpIsNeverFollowed) {
    const std::string plain = "/plain/latest.json";
    server_->set_routes(
        {{kPrimary, json{{"status", 302}, {"headers", {{"Location", server_->plain_url(plain)}}}}},
         {plain, served(manifest("2.0.0", kInstaller, "c2ln"))},
         {kFallback, json{{"status", 204}}}});
    make_app(server_->url(kPrimary), server_->url(kFallback));
    auto reply = call("desktop_check_for_updates");
    ASSERT_TRUE(reply.ok) << reply.value;
    // The fallback's 204 is what gives up_to_date; had the http manifest been used, the status
    // would be update_available.
    EXPECT_EQ(reply.value["status"], "up_to_date");
    EXPECT_FALSE(asked(server_->requests(), plain));
    EXPECT_TRUE(asked(server_->requests(), kFallback));
    EXPECT_FALSE(update_pending());

    // A redirect that stays on https is still followed.
    server_->set_routes(
        {{kPrimary, json{{"status", 302}, {"headers", {{"Location", server_->url(plain)}}}}},
         {plain, served(manifest("2.0.0", kInstaller, "c2ln"))}});
    // Same application, new routes: only the scheme of the redirect target has changed, which
    // isolates it as the reason for the refusal above.
    reply = call("desktop_check_for_updates");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["status"], "update_available");
}

// The highest resident memory this process has reached so far, in KiB.
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // "VmHWM:" is six characters long; stol then skips the blanks before the number and stops
        // at the unit after it.
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

TEST_F(UpdateCheck, AManifestLargerThanAnyRealOneIsRefusedAsItArrives) {
    // 1024 * 1024 is the 1048576 quoted in the error message expected below, so both have to
    // change together.
    constexpr std::size_t kLimit = 1024 * 1024;
    // Its own path: the server and its request log outlive one test.
    const std::string fallback = "/fallback-of-large/latest.json";
    struct Case {
        const char* name;
        json route;
        bool refused;
    };
    // The first two cases fix the limit as inclusive: 1048576 bytes pass and 1048577 do not. The
    // last two announce no length, so the limit has to be enforced on the bytes as they arrive.
    const Case cases[] = {
        {"exactly the limit", json{{"body", manifest_of_size(kLimit)}}, false},
        {"one byte more", json{{"body", manifest_of_size(kLimit + 1)}}, true},
        {"one byte more, no length announced",
         json{{"body", manifest_of_size(kLimit + 1)}, {"length", "none"}}, true},
        {"an answer without end",
         json{{"body", std::string("{\"version\":\"2.0.0\",\"notes\":\"")},
              {"endless", "a"},
              {"length", "none"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes(
            {{kPrimary, c.route}, {fallback, served(manifest("2.0.0", kInstaller, "c2ln"))}});
        make_app(server_->url(kPrimary), server_->url(fallback));
        // The peak never falls, so only its growth during this call is measured. The 16 MiB
        // allowance leaves room for the work around a 1 MiB body, while holding an endless answer
        // would go past it.
        long before = peak_memory_kib();
        auto reply = call("desktop_check_for_updates");
        // An accepted manifest has no refusal text and leaves a pending update, so the checks
        // below do not apply to it.
        if (!c.refused) {
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value["status"], "update_available");
            continue;
        }
        ASSERT_FALSE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value,
                  "No se pudo consultar actualizaciones desktop: no se pudo leer la "
                  "respuesta de " +
                      server_->url(kPrimary) + ": la respuesta supera el maximo de 1048576 bytes");
        // Like any body that cannot be read, it ends the check: the fallback is not asked.
        EXPECT_FALSE(asked(server_->requests(), fallback));
        EXPECT_FALSE(update_pending());
        // Only what one manifest may take was ever held, never the answer as it kept coming.
        EXPECT_LT(peak_memory_kib() - before, 16 * 1024);
    }
}

TEST_F(UpdateCheck, AnswerCarriesAllTenKeysWithNulls) {
    server_->set_routes({{kPrimary, json{{"status", 204}}}});
    make_app(server_->url(kPrimary), server_->url(kFallback));
    auto reply = call("desktop_check_for_updates");
    ASSERT_TRUE(reply.ok) << reply.value;
    // Comparing whole objects also catches an extra or missing key, and nulls have to be present
    // as nulls. The order of the keys does not matter.
    EXPECT_EQ(reply.value, (json{{"available", false},
                                 {"installReady", false},
                                 {"status", "up_to_date"},
                                 {"currentVersion", "0.3.4"},
                                 {"version", nullptr},
                                 {"notes", nullptr},
                                 {"pubDate", nullptr},
                                 {"downloadUrl", nullptr},
                                 {"target", nullptr},
                                 {"message", "No hay actualizaciones nuevas disponibles."}}));
    EXPECT_EQ(log_lines().back(), "No se encontraron nuevas versiones. La app sigue en v0.3.4.");

    // The version loses its v and the message adds one back, giving "v1.0.0" and not "vv1.0.0".
    // The date is rewritten in its shortest form, from .500+00:00 to .5Z, and the erased notes
    // come back as null.
    json found = manifest("v1.0.0", kInstaller, "c2ln");
    found["pub_date"] = "2026-01-15T10:00:00.500+00:00";
    found.erase("notes");
    server_->set_routes({{kPrimary, served(found)}});
    reply = call("desktop_check_for_updates");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, (json{{"available", true},
                                 {"installReady", true},
                                 {"status", "update_available"},
                                 {"currentVersion", "0.3.4"},
                                 {"version", "1.0.0"},
                                 {"notes", nullptr},
                                 {"pubDate", "2026-01-15T10:00:00.5Z"},
                                 {"downloadUrl", kInstaller},
                                 {"target", "linux"},
                                 {"message", "Hay una nueva version disponible: v1.0.0."}}));
}

// Which endpoints are asked, and what the check answers.
struct FallbackCase {
    const char* name;
    json primary;   // route of the primary; null: unreachable
    json fallback;  // route of the fallback; null: no route (404)
    // Judged only by the requests made during the case, not by the server's whole log.
    bool fallback_asked;
    const char* status;  // "update_available", "up_to_date", or nullptr for a failure
    // A fragment the error message must contain; nullptr when the check is expected to succeed.
    const char* failure_words;
};

TEST_F(UpdateCheck, FallbackRules) {
    // The installed version is 0.3.4, so these stand for a newer release, the same release, and a
    // manifest refused for having no version.
    const json newer = served(manifest("2.0.0", kInstaller, "c2ln"));
    const json installed = served(manifest("0.3.4", kInstaller, "c2ln"));
    const json invalid = served(json{{"notes", "sin version"}});
    // A failed connection, an error status or an invalid manifest moves on to the fallback. A 204,
    // a valid manifest even if not newer, a body that is not JSON and a cut body all end the check
    // at the primary. When both endpoints fail, an earlier connection or manifest error is kept
    // over a later 404 or 500, and the general message appears when there were only error
    // statuses.
    const FallbackCase cases[] = {
        {"204 ends the check", json{{"status", 204}}, newer, false, "up_to_date", nullptr},
        {"installed version ends the check", installed, newer, false, "up_to_date", nullptr},
        {"primary 500 asks the fallback", json{{"status", 500}, {"body", "x"}}, newer, true,
         "update_available", nullptr},
        {"primary 404 asks the fallback", json{{"status", 404}}, newer, true, "update_available",
         nullptr},
        {"invalid manifest asks the fallback", invalid, newer, true, "update_available", nullptr},
        {"both 500", json{{"status", 500}}, json{{"status", 500}}, true, nullptr,
         "ningun endpoint devolvio un manifiesto de version valido"},
        {"unreachable then 404 keeps the connection error", nullptr, nullptr, true, nullptr,
         "127.0.0.1"},
        {"invalid manifest then 500 keeps its error", invalid, json{{"status", 500}}, true, nullptr,
         "manifiesto invalido"},
        {"body that is not JSON stops at once", json{{"body", "<html>hola</html>"}}, newer, false,
         nullptr, "no es JSON valido"},
        {"cut body stops at once", json{{"body", std::string(400, ' ')}, {"hangUpAfter", 10}},
         newer, false, nullptr, "no se pudo leer la respuesta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json routes = json::object();
        // Leaving a path out of the routes is what makes the server answer 404 for it.
        if (!c.primary.is_null()) routes[kPrimary] = c.primary;
        if (!c.fallback.is_null()) routes[kFallback] = c.fallback;
        server_->set_routes(routes);
        auto primary = c.primary.is_null() ? unreachable() : server_->url(kPrimary);
        make_app(primary, server_->url(kFallback));
        auto before = server_->requests().size();

        auto reply = call("desktop_check_for_updates");
        auto requests = server_->requests();
        // The request log grows for as long as the server lives, so what was there before this
        // case is cut off: with 3 lines before and 5 after, the last two are examined.
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
        EXPECT_EQ(asked(requests, kFallback), c.fallback_asked);
        if (c.status != nullptr) {
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value["status"], c.status);
        } else {
            ASSERT_FALSE(reply.ok) << reply.value;
            // A failed command answers with a plain string, where a successful one answers with an
            // object.
            std::string message = reply.value.get<std::string>();
            EXPECT_TRUE(message.starts_with("No se pudo consultar actualizaciones desktop: "))
                << message;
            EXPECT_NE(message.find(c.failure_words), std::string::npos) << message;
            if (c.primary.is_null()) {
                // The address differs from case to case, so it is checked here and not through
                // failure_words.
                EXPECT_NE(message.find(primary), std::string::npos) << message;
            }
            EXPECT_EQ(log_lines().back(), message);
            EXPECT_FALSE(update_pending());
        }
    }
}

TEST_F(UpdateCheck, VersionComparison) {
    struct Case {
        const char* manifest_version;
        const char* installed;
        bool update;
        const char* shown;
    };
    // Numbers compare as numbers, so 1.9.10 is above 1.9.9, and a pre-release ranks below its
    // release. Both leading v's of "vv0.3.5-rc.1+b7" are dropped, and it still counts as newer
    // because 0.3.5-rc.1 is above 0.3.4.
    const Case cases[] = {
        {"v2.0.0", "1.9.9", true, "2.0.0"},
        {"1.9.9", "1.9.9", false, nullptr},
        {"2.0.0-beta.1", "2.0.0", false, nullptr},
        {"2.0.0", "2.0.0-beta.1", true, "2.0.0"},
        {"1.9.10", "1.9.9", true, "1.9.10"},
        {"0.3.3", "0.3.4", false, nullptr},
        {"vv0.3.5-rc.1+b7", "0.3.4", true, "0.3.5-rc.1+b7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest_version + std::string(" vs ") + c.installed);
        server_->set_routes({{kPrimary, served(manifest(c.manifest_version, kInstaller, "c2ln"))}});
        make_app(server_->url(kPrimary), server_->url(kFallback), c.installed);
        auto reply = call("desktop_check_for_updates");
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value["available"], c.update);
        EXPECT_EQ(reply.value["currentVersion"], c.installed);
        if (c.update) {
            EXPECT_EQ(reply.value["version"], c.shown);
            EXPECT_EQ(reply.value["message"],
                      std::string("Hay una nueva version disponible: v") + c.shown + ".");
        }
        // A version that is not newer must leave the slot empty, or it could still be installed
        // afterwards.
        EXPECT_EQ(update_pending(), c.update);
    }
}

TEST_F(UpdateCheck, PlatformKeys) {
    // The file name is part of the url, so downloadUrl alone tells which entry was chosen.
    auto entry = [](const char* name) {
        return json{{"url", std::string("https://127.0.0.1:9/") + name}, {"signature", name}};
    };
    struct Case {
        const char* name;
        json platforms;
        const char* version;
        const char* chosen;  // nullptr: the check fails
    };
    // In the last case 0.1.0 is older than the installed 0.3.4, yet the check fails instead of
    // answering up_to_date: a missing platform entry counts even when there is nothing to update.
    const Case cases[] = {
        {"only the plain key", json{{"linux-x86_64", entry("plain.exe")}}, "2.0.0", "plain.exe"},
        {"installer kind first",
         json{{"linux-x86_64", entry("plain.exe")}, {"linux-x86_64-nsis", entry("nsis.exe")}},
         "2.0.0", "nsis.exe"},
        {"other platforms only", json{{"windows-x86_64-nsis", entry("win.exe")}}, "2.0.0", nullptr},
        {"other platforms fail even when not newer", json{{"windows-x86_64", entry("win.exe")}},
         "0.1.0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes(
            {{kPrimary, served(json{{"version", c.version}, {"platforms", c.platforms}})}});
        make_app(server_->url(kPrimary), server_->url(kFallback));
        auto reply = call("desktop_check_for_updates");
        if (c.chosen == nullptr) {
            ASSERT_FALSE(reply.ok);
            // The message lists the keys tried, with the installer-specific one ahead of the plain
            // one.
            EXPECT_NE(reply.value.get<std::string>().find("linux-x86_64-nsis, linux-x86_64"),
                      std::string::npos)
                << reply.value;
        } else {
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value["downloadUrl"], std::string("https://127.0.0.1:9/") + c.chosen);
        }
    }

    // Without "platforms" the top-level url and signature serve every platform.
    server_->set_routes({{kPrimary, served(json{{"version", "2.0.0"},
                                                {"url", "https://127.0.0.1:9/all.exe"},
                                                {"signature", "x"}})}});
    make_app(server_->url(kPrimary), server_->url(kFallback));
    auto reply = call("desktop_check_for_updates");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["downloadUrl"], "https://127.0.0.1:9/all.exe");
}

TEST_F(UpdateCheck, ALaterCheckReplacesOrClearsThePendingUpdate) {
    server_->set_routes({{kPrimary, served(manifest("2.0.0", kInstaller, "c2ln"))}});
    // One application serves the whole test, because the pending update lives in its state and
    // make_app would start with an empty slot.
    make_app(server_->url(kPrimary), server_->url(kFallback));
    ASSERT_TRUE(call("desktop_check_for_updates").ok);
    ASSERT_TRUE(update_pending());

    // A failing check changes nothing.
    server_->set_routes({{kPrimary, json{{"status", 500}}}, {kFallback, json{{"status", 500}}}});
    ASSERT_FALSE(call("desktop_check_for_updates").ok);
    // The 2.0.0 found before is still there, so a passing server error does not take away an
    // update already offered.
    EXPECT_TRUE(update_pending());

    server_->set_routes({{kPrimary, served(manifest("2.1.0", kInstaller, "c2ln"))}});
    ASSERT_TRUE(call("desktop_check_for_updates").ok);
    {
        // The inner block releases the slot before the next command, which needs the same lock.
        auto slot = app_->state<PendingDesktopUpdate>().slot.lock();
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ((*slot)->version, "2.1.0");
    }

    server_->set_routes({{kPrimary, json{{"status", 204}}}});
    ASSERT_TRUE(call("desktop_check_for_updates").ok);
    // A successful check that finds nothing empties the slot, unlike the failed one above.
    EXPECT_FALSE(update_pending());
    auto install = call("desktop_install_pending_update");
    ASSERT_FALSE(install.ok);
    // The same text is returned and written to the update log, and the program's log carries it as
    // a warning.
    EXPECT_EQ(install.value, "No hay una actualizacion pendiente lista para instalar.");
    EXPECT_EQ(log_lines().back(), "No hay una actualizacion pendiente lista para instalar.");
    auto all = records();
    EXPECT_EQ(all.back().level, logging::Level::warn);
}

TEST_F(UpdateCheck, ABrokenSlotRefusesBothCommandsWithoutALogLine) {
    server_->set_routes({{kPrimary, served(manifest("2.0.0", kInstaller, "c2ln"))}});
    make_app(server_->url(kPrimary), server_->url(kFallback));
    try {
        // The exception leaves while the guard is alive, so the guard is destroyed during
        // unwinding; that is what marks the slot as broken for later users.
        auto held = app_->state<PendingDesktopUpdate>().slot.lock();
        throw std::runtime_error("a thread fails while holding the slot");
    } catch (const std::runtime_error&) {
    }
    auto reply = call("desktop_check_for_updates");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "No se pudo bloquear el estado interno de actualizaciones.");
    auto lines = log_lines();
    // The check has already logged its start and its endpoints when it meets the broken slot, and
    // the refusal adds no third line.
    EXPECT_EQ(lines.size(), 2u);  // the start and endpoints lines only

    reply = call("desktop_install_pending_update");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "No se pudo bloquear el estado interno de actualizaciones.");
    // Still two: the install command is refused without writing anything either.
    EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(UpdateCheck, EndpointsAndUpdaterSetUpFailures) {
    struct Case {
        std::string primary;
        std::string fallback;
        bool with_component;
        std::string message;
    };
    const std::string good = "https://127.0.0.1:9/latest.json";
    // Each case fails at a different point: a primary that is no url, an empty fallback (hence the
    // empty parentheses), a well-formed address refused for plain http, and a missing updater
    // component. Both endpoints are checked up front, so a bad fallback fails the check even
    // though the primary is fine.
    const Case cases[] = {
        {"no es una url", good, true, "Endpoint updater invalido (no es una url): "},
        {good, "", true, "Endpoint updater invalido (): "},
        {"http://127.0.0.1:9/latest.json", good, true,
         "No se pudieron configurar los endpoints del updater: "},
        {good, good, false, "No se pudo inicializar el updater desktop: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Built by hand because make_app always installs the component, which the last case has to
        // do without.
        app_ = std::make_unique<testing::RecordingExitApp>(
            testing::test_context(c.primary, c.fallback),
            std::vector<std::string>{"kestrova-desktop"});
        if (c.with_component) {
            testing::install_test_updater(*app_, project_->pubkey_base64,
                                          authority_->ca_certificate, launcher_);
        } else {
            // Registers the states alone, so the absent component is the only difference from a
            // normal application.
            register_update_states(app_->states());
        }
        auto reply = call("desktop_check_for_updates");
        ASSERT_FALSE(reply.ok);
        std::string message = reply.value.get<std::string>();
        // Only the start is compared, as the text after the colon carries the detail of the
        // underlying error.
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_EQ(log_lines().back(), message);
    }
}

TEST_F(UpdateCheck, TheServerMustBeTrustedByTheConfiguredAuthorities) {
    server_->set_routes({{kPrimary, served(manifest("2.0.0", kInstaller, "c2ln"))}});
    app_ = std::make_unique<testing::RecordingExitApp>(
        testing::test_context(server_->url(kPrimary), server_->url(kFallback)),
        std::vector<std::string>{"kestrova-desktop"});
    // The system's authorities do not know the test authority.
    testing::install_test_updater(*app_, project_->pubkey_base64, "", launcher_);
    auto reply = call("desktop_check_for_updates");
    ASSERT_FALSE(reply.ok);
    EXPECT_FALSE(update_pending());
}

TEST(ShippedUpdateKey, IsAMinisignPublicKeyFile) {
    // The key parses: a signature by another key is refused for its key id, not for its form.
    testing::TempFolder folder;
    auto other = testing::make_minisign_keys(folder.path(), "other");
    auto file = folder.path() / "f.bin";
    testing::write_file(file, "MZ");
    auto signature = testing::sign_file(other, file, testing::SignatureKind::prehashed);
    const auto& shipped = app_context().updater.pubkey;
    // 152 Base64 characters are 38 groups of four, which decode to between 112 and 114 bytes.
    EXPECT_EQ(shipped.size(), 152u);
    auto status = verify_minisign(shipped, signature, "MZ");
    ASSERT_FALSE(status);
    // This message can only come up once key and signature have both been read, so it shows that
    // the shipped key is well formed without needing its secret half.
    EXPECT_NE(status.message().find("otra clave"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace kestrova
