/*
 * Drives the desktop Google sign-in from both ends with a fake opener and a fake window. The start
 * command checks a URL and hands it to the opener; callback URLs come back as command-line
 * arguments, wait in a queue held in the app's shared state, and leave it through the consume
 * command. Tests register the shared states on an app before they set it up or queue anything. The
 * captured log runs alongside, because queued and consumed URLs keep their tokens while the logged
 * text must lose them.
 */
#include "app/google_auth.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "fake_plugins.hpp"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::CapturedLog;
using testing::FakeOpener;
using testing::FakeOpenerLog;

// Both tokens contain the marker SECRETO, which expect_no_token_in_log searches for, so a new
// token value here needs the same marker.
const std::string kCallback =
    "kestrova://auth/google?status=ok&state=abc-123&id_token=eyJhbGciOi.SECRETO.firma"
    "&access_token=ya29.SECRETO&email=duenio%40kiosco.com.ar";
// The same URL without its two token parameters. The rest keeps its order and escapes: %40 is not
// decoded to @.
const std::string kCallbackShown =
    "kestrova://auth/google?status=ok&state=abc-123&email=duenio%40kiosco.com.ar";

// A window that records the requests that bring it forward.
class FakeWindow : public fw::Window {
  public:
    std::string label() const override { return "main"; }
    bool set_title(const std::string& t) override {
        title_ = t;
        return true;
    }
    std::string title() const override { return title_; }
    bool show() override {
        requests.push_back("show");
        return false;  // a failing request must not stop the next one
    }
    bool unminimize() override {
        requests.push_back("unminimize");
        return true;
    }
    bool set_focus() override {
        requests.push_back("focus");
        return true;
    }
    // Kept in call order, so comparing the whole vector checks the sequence as well as the calls.
    std::vector<std::string> requests;

  private:
    std::string title_;
};

class AppWithWindow : public fw::HeadlessApp {
  public:
    using fw::HeadlessApp::HeadlessApp;
    // Hands out a pointer to the member below, so it is valid only while this app exists.
    std::vector<fw::Window*> windows() override { return {&window}; }
    FakeWindow window;
};

// Fixes the web domain, so the URL cases below do not depend on the build setting.
// GoogleAuthDomain checks the configured value separately.
fw::AppContext context_with_domain() {
    fw::AppContext context = app_context();
    context.web_domain = "kestrova.app";
    return context;
}

class GoogleAuth : public ::testing::Test {
  protected:
    // Runs after the members are built, so app already exists. Tests that queue or consume on app
    // without calling setup_app rely on this registration.
    GoogleAuth() { register_shared_states(app.states()); }

    // Builds a second app, apart from the fixture's own, for tests that need their own command
    // line. Its shared states are not registered yet; the caller does that before setup_app.
    AppWithWindow make_app(std::vector<std::string> args) {
        return AppWithWindow(context_with_domain(), std::move(args));
    }
    // Sends a command through the real dispatcher. An empty result means no handler took the name;
    // that fails the test, and the failure reply returned in its place lets the remaining checks
    // run without reading an empty optional.
    fw::CommandReply call(const std::string& name, json args = json::object()) {
        auto reply = app.call(dispatch_command, name, std::move(args));
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or(fw::CommandReply::failure("not handled"));
    }
    // Keeps the text in logging order and drops level and target, so tests that care about those
    // read log.records directly.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : log.records) out.push_back(r.message);
        return out;
    }
    // Passes on an empty log, so the callers also compare the exact messages. The target is
    // checked too, which pins these records to the library's own log name.
    void expect_no_token_in_log() const {
        for (const auto& record : log.records) {
            EXPECT_EQ(record.message.find("SECRETO"), std::string::npos) << record.message;
            EXPECT_EQ(record.target, "kestrova_desktop_lib");
        }
    }

    // Declared before app, so it is capturing before app is built and still there while app is
    // destroyed.
    CapturedLog log;
    // Shared with the FakeOpener that app owns: tests read the opened URLs here and set the
    // failure text. It must stay above app, whose initialiser uses it.
    std::shared_ptr<FakeOpenerLog> opened = std::make_shared<FakeOpenerLog>();
    AppWithWindow app{context_with_domain(),
                      {"/opt/kestrova/kestrova-desktop"},
                      nullptr,
                      std::make_unique<FakeOpener>(opened)};
};

TEST(GoogleAuthCallbackTest, OnlyTheExactSchemeHostAndPathCount) {
    struct Case {
        const char* url;
        bool callback;
    };
    // Parsing comes before comparing: outer spaces go and "/./" collapses, so those spellings
    // match. A trailing slash, a doubled slash or a capital in the path makes a different path.
    // With one slash or none after the colon there is no host, with three the host is empty, and a
    // space inside the host makes the URL unparsable.
    const Case cases[] = {
        {"kestrova://auth/google", true},
        {"kestrova://auth/google?status=ok&state=x", true},
        {"KESTROVA://auth/google", true},  // the parser lower-cases the scheme
        {"kestrova://auth/google#frag", true},
        {"  kestrova://auth/google  ", true},
        {"kestrova://auth/./google", true},
        {"kestrova://AUTH/google", false},  // this scheme's host keeps its case
        {"kestrova://Auth/google", false},
        {"kestrova://auth/google/", false},
        {"kestrova://auth/Google", false},
        {"kestrova://auth//google", false},
        {"kestrova://auth", false},
        {"kestrova:auth/google", false},
        {"kestrova:/auth/google", false},
        {"kestrova:///auth/google", false},
        {"kestrovax://auth/google", false},
        {"https://auth/google", false},
        {"--algo", false},
        {"", false},
        {"kestrova://a b/google", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_google_auth_callback_url(c.url), c.callback) << c.url;
}

TEST(GoogleAuthCallbackTest, RedactionDropsBothTokensWhateverTheirSpelling) {
    struct Case {
        std::string url;
        std::string shown;
    };
    // Names are compared decoded and whole: id%5Ftoken is id_token, a tab inside the name vanishes
    // in parsing, and id_tokens stays. Repeated or valueless tokens go too, so
    // "?id_token&state=s&id_token=" becomes "?state=s". When nothing is left the "?" goes as well.
    // Kept parameters are not re-encoded (auth%2Fx, No+se), the fragment is left alone, and the
    // invalid byte 0xff shows as U+FFFD.
    const Case cases[] = {
        {kCallback, kCallbackShown},
        {"kestrova://auth/google?id_token=A&access_token=B", "kestrova://auth/google"},
        {"kestrova://auth/google?id_token=A#frag", "kestrova://auth/google#frag"},
        {"kestrova://auth/google?status=error&state=s&code=auth%2Fx&message=No+se",
         "kestrova://auth/google?status=error&state=s&code=auth%2Fx&message=No+se"},
        {"kestrova://auth/google?id%5Ftoken=A&access%5ftoken=B&state=s",
         "kestrova://auth/google?state=s"},
        {"kestrova://auth/google?id_tok\ten=A&state=s", "kestrova://auth/google?state=s"},
        {"kestrova://auth/google?id_token&state=s&id_token=", "kestrova://auth/google?state=s"},
        {"kestrova://auth/google?id_tokens=keep", "kestrova://auth/google?id_tokens=keep"},
        {"kestrova://auth/google#id_token=fragment", "kestrova://auth/google#id_token=fragment"},
        {"kestrova://auth/google?state=\xff", "kestrova://auth/google?state=\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_google_auth_callback(c.url), c.shown) << c.url;
}

TEST_F(GoogleAuth, StartUpQueuesOnlyCallbacksAfterTheProgramPathAndLogsThemWithoutTokens) {
    // Four arguments, one queued: the first is skipped for its position, "--otro" is no URL, and
    // the last has its host in the wrong case.
    auto started = make_app({kCallback, kCallback, "--otro", "kestrova://AUTH/google"});
    register_shared_states(started.states());
    setup_app(started);
    auto& queue = started.state<PendingGoogleAuthCallbacks>();
    ASSERT_EQ(queue.urls.size(), 1u);          // the first argument is the program's path
    EXPECT_EQ(queue.urls.front(), kCallback);  // queued with its tokens
    // One record lists what the command line held, then a further record follows for the callback
    // as it is queued. Both show the redacted form.
    EXPECT_EQ(
        messages(),
        (std::vector<std::string>{
            "[DesktopAuth] Se detectaron callbacks desktop al iniciar la app: [\"" +
                kCallbackShown + "\"]",
            "[DesktopAuth] Callback desktop recibido por instancia activa: " + kCallbackShown}));
    for (const auto& record : log.records) EXPECT_EQ(record.level, logging::Level::info);
    expect_no_token_in_log();
    EXPECT_EQ(started.window.title(), "Kestrova Desktop v0.3.4");
}

TEST_F(GoogleAuth, TwoStartUpCallbacksShareOneListRecordInCommandLineOrder) {
    auto started = make_app(
        {"prog", "kestrova://auth/google?state=uno", "kestrova://auth/google?state=\"dos\""});
    register_shared_states(started.states());
    setup_app(started);
    EXPECT_EQ(started.state<PendingGoogleAuthCallbacks>().urls,
              (std::deque<std::string>{"kestrova://auth/google?state=uno",
                                       "kestrova://auth/google?state=\"dos\""}));
    // One list record plus one record for each of the two callbacks.
    ASSERT_EQ(log.records.size(), 3u);
    // List entries are quoted, so a quote inside a URL gets a backslash: state="dos" is logged as
    // state=\"dos\". The doubled backslashes here are C++ escaping.
    EXPECT_EQ(
        log.records[0].message,
        "[DesktopAuth] Se detectaron callbacks desktop al iniciar la app: "
        "[\"kestrova://auth/google?state=uno\", \"kestrova://auth/google?state=\\\"dos\\\"\"]");
}

TEST_F(GoogleAuth, AStartWithoutCallbacksLogsNothing) {
    auto started = make_app({"prog"});
    register_shared_states(started.states());
    setup_app(started);
    // The list record is skipped altogether when there is nothing to list, rather than written as
    // [].
    EXPECT_TRUE(log.records.empty());
    EXPECT_TRUE(started.state<PendingGoogleAuthCallbacks>().urls.empty());
}

TEST_F(GoogleAuth, SecondLaunchQueuesItsCallbacksAndBringsTheWindowForward) {
    // The program path and the unknown flag are passed over, leaving one callback. Its arrival is
    // logged without the list record that start-up writes first.
    handle_second_launch(app, {"/opt/kestrova/kestrova-desktop", kCallback, "--minimizado"},
                         "/home/duenio");
    EXPECT_EQ(app.state<PendingGoogleAuthCallbacks>().urls, std::deque<std::string>{kCallback});
    EXPECT_EQ(app.window.requests, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "[DesktopAuth] Callback desktop recibido por instancia activa: " +
                              kCallbackShown});
    expect_no_token_in_log();

    // Every argument counts at a second launch, the first one included.
    handle_second_launch(app, {"kestrova://auth/google?state=primero"}, "");
    // Read from the back because the first callback is still queued in front of it.
    EXPECT_EQ(app.state<PendingGoogleAuthCallbacks>().urls.back(),
              "kestrova://auth/google?state=primero");
}

TEST_F(GoogleAuth, SecondLaunchWithoutCallbacksLeavesTheWindowAlone) {
    // The trailing slash makes the last argument a different path, so this launch holds no
    // callback and must have no visible effect.
    handle_second_launch(
        app, {"/opt/kestrova/kestrova-desktop", "--algo", "kestrova://auth/google/"}, "/tmp");
    EXPECT_TRUE(app.window.requests.empty());
    EXPECT_TRUE(app.state<PendingGoogleAuthCallbacks>().urls.empty());
    EXPECT_TRUE(log.records.empty());
}

TEST_F(GoogleAuth, ConsumeAnswersOldestFirstThenNull) {
    queue_google_auth_callbacks(app, {"kestrova://auth/google?state=a", kCallback});
    queue_google_auth_callbacks(app, {"kestrova://auth/google?state=a"});  // duplicates stay
    // Drops the arrival records, so the final comparison sees what consuming logs and nothing
    // else.
    log.records.clear();
    EXPECT_EQ(call("desktop_consume_google_auth_callback").value, "kestrova://auth/google?state=a");
    // The argument does not select an entry: the oldest one comes out, with state abc-123 and both
    // tokens intact.
    EXPECT_EQ(call("desktop_consume_google_auth_callback", {{"state", "ignored"}}).value,
              kCallback);
    EXPECT_EQ(call("desktop_consume_google_auth_callback").value, "kestrova://auth/google?state=a");
    // The fourth call finds the queue empty. That is a success with a null value, and it adds no
    // record: three URLs were taken and three messages are expected.
    auto empty = call("desktop_consume_google_auth_callback");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.value.is_null());
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "[DesktopAuth] Callback desktop consumido por frontend: "
                  "kestrova://auth/google?state=a",
                  "[DesktopAuth] Callback desktop consumido por frontend: " + kCallbackShown,
                  "[DesktopAuth] Callback desktop consumido por frontend: "
                  "kestrova://auth/google?state=a"}));
    expect_no_token_in_log();
}

TEST_F(GoogleAuth, ABrokenQueueDropsArrivalsAndAnswersNull) {
    queue_google_auth_callbacks(app, {kCallback});
    // Set while one entry is waiting, so the later checks can tell a refused arrival from a lost
    // entry.
    app.state<PendingGoogleAuthCallbacks>().broken = true;
    log.records.clear();
    queue_google_auth_callbacks(app, {kCallback});
    handle_second_launch(app, {"prog", kCallback}, "");
    auto reply = call("desktop_consume_google_auth_callback");
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    // Still the entry from before the flag was set: neither arrival was added, and consuming
    // answered null without removing it.
    EXPECT_EQ(app.state<PendingGoogleAuthCallbacks>().urls.size(), 1u);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(GoogleAuth, StartAcceptsOnlyTheHandOffPageOnTheWebDomain) {
    struct Case {
        std::string url;
        std::string opens;  // empty: refused
    };
    const std::string query = "?callback=kestrova%3A%2F%2Fauth%2Fgoogle&state=abc";
    // The opener gets the parsed form: the host in lower case, the default port 443 dropped, a
    // space written as %20. The host must be the domain itself or its www name, so another
    // subdomain or a longer name is refused. In an https URL a backslash counts as a slash, so in
    // the "\\@" case the host ends before it.
    const Case cases[] = {
        {"https://kestrova.app/desktop-google-auth.html" + query,
         "https://kestrova.app/desktop-google-auth.html" + query},
        {"https://www.kestrova.app/desktop-google-auth.html",
         "https://www.kestrova.app/desktop-google-auth.html"},
        {"https://WWW.Kestrova.APP/desktop-google-auth.html#x",
         "https://www.kestrova.app/desktop-google-auth.html#x"},
        {"https://kestrova.app:443/desktop-google-auth.html?a=b c",
         "https://kestrova.app/desktop-google-auth.html?a=b%20c"},
        {"http://kestrova.app/desktop-google-auth.html", ""},
        {"https://evil.com/desktop-google-auth.html", ""},
        {"https://kestrova.app.evil.com/desktop-google-auth.html", ""},
        {"https://evil.com\\@kestrova.app/desktop-google-auth.html", ""},
        {"https://app.kestrova.app/desktop-google-auth.html", ""},
        {"https://kestrova.app/desktop-google-auth.html/", ""},
        {"https://kestrova.app/Desktop-Google-Auth.html", ""},
        {"https://kestrova.app/", ""},
        {"kestrova.app/desktop-google-auth.html", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Both lists are emptied for each case, so the counts below belong to a single call.
        opened->opened.clear();
        log.records.clear();
        auto reply = call("desktop_start_google_auth", {{"url", c.url}});
        if (c.opens.empty()) {
            EXPECT_FALSE(reply.ok) << c.url;
            EXPECT_EQ(reply.value, "URL de autenticacion desktop invalida.");
            EXPECT_TRUE(opened->opened.empty()) << c.url;
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0].level, logging::Level::error);
            EXPECT_EQ(log.records[0].message,
                      "[DesktopAuth] Se rechazo URL de autenticacion desktop por host/path "
                      "invalido: " +
                          c.url);
        } else {
            EXPECT_TRUE(reply.ok) << c.url << " " << reply.value.dump();
            EXPECT_TRUE(reply.value.is_null());
            EXPECT_EQ(opened->opened, std::vector<std::string>{c.opens});
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0].level, logging::Level::info);
            // The log keeps the URL as the page sent it, so the 443 case still shows its port here
            // although the opened URL has none.
            EXPECT_EQ(
                log.records[0].message,
                "[DesktopAuth] Abriendo navegador del sistema para login Google desktop: " + c.url);
        }
    }
    // Set after the loop because it makes the opener fail. The opener's text must reach the page
    // behind the fixed prefix.
    opened->failure = "no hay navegador";
    auto reply = call("desktop_start_google_auth",
                      {{"url", "https://kestrova.app/desktop-google-auth.html"}});
    EXPECT_EQ(reply.value, "No se pudo abrir el navegador: no hay navegador");
    // Without the argument the reply is still a string, and it names the missing key.
    EXPECT_NE(call("desktop_start_google_auth").value.get<std::string>().find("'url'"),
              std::string::npos);
}

TEST_F(GoogleAuth, StartLogsNoSignInTokenOfWhatThePageSent) {
    // A well-formed callback is no valid start URL, so it is refused, but the refusal quotes it
    // and therefore has to redact it.
    const std::string callback =
        "kestrova://auth/google?status=ok&state=abc&id_token=SECRETO1&access_token=SECRETO2";
    auto refused = call("desktop_start_google_auth", {{"url", callback}});
    EXPECT_EQ(refused.value, "URL de autenticacion desktop invalida.");
    ASSERT_EQ(messages(), std::vector<std::string>{
                              "[DesktopAuth] Se rechazo URL de autenticacion desktop por "
                              "host/path invalido: kestrova://auth/google?status=ok&state=abc"});
    log.records.clear();

    const std::string start =
        "https://kestrova.app/desktop-google-auth.html?state=abc&access_token=SECRETO3";
    auto accepted = call("desktop_start_google_auth", {{"url", start}});
    EXPECT_TRUE(accepted.ok);
    // Redaction touches the log alone: the browser receives the URL with its access_token.
    EXPECT_EQ(opened->opened, std::vector<std::string>{start});
    ASSERT_EQ(messages(), std::vector<std::string>{
                              "[DesktopAuth] Abriendo navegador del sistema para login Google "
                              "desktop: https://kestrova.app/desktop-google-auth.html?state=abc"});
    expect_no_token_in_log();
}

// The shell accepts the hand-off page on its web domain; the pages build the start URL from
// theirs. Both are build settings and must name the same host.
TEST(GoogleAuthDomain, TheShellAndThePagesNameTheSameWebDomain) {
    // If the file cannot be opened, the text stays empty and the search below fails the test.
    std::ifstream in(std::string(KESTROVA_FRONTEND_DIR) + "/js/core/app_settings.js");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    // Needs a name of its own because match holds iterators into it; a temporary string would
    // leave them dangling.
    std::string source = text.str();
    // The raw string uses the delimiter "re" because the pattern itself contains )" and would
    // otherwise end there.
    ASSERT_TRUE(
        std::regex_search(source, match, std::regex(R"re(PRODUCT_WEB_DOMAIN\s*=\s*"([^"]+)")re")));
    // Reads app_context() directly; context_with_domain() would compare against the fixed test
    // value.
    EXPECT_EQ(match[1].str(), app_context().web_domain);
}

}  // namespace
}  // namespace kestrova
