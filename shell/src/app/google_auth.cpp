#include "google_auth.hpp"

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "command_table.hpp"
#include "lib/command_args.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"

namespace kestrova {

using nlohmann::json;

namespace {

constexpr std::string_view kHandOffPath = "/desktop-google-auth.html";

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The name of a query pair as a form decoder reads it; tabs and line ends are dropped first,
// as the URL parser drops them before anything else.
std::string form_decoded_name(std::string_view pair) {
    std::string raw;
    for (char c : pair.substr(0, pair.find('='))) {
        if (c != '\t' && c != '\n' && c != '\r') raw.push_back(c);
    }
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        auto hex = [&](std::size_t at) {
            return at < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[at]));
        };
        if (raw[i] == '+') {
            name.push_back(' ');
        } else if (raw[i] == '%' && hex(i + 1) && hex(i + 2)) {
            name.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            name.push_back(raw[i]);
        }
    }
    return name;
}

bool is_token_pair(std::string_view pair) {
    std::string name = form_decoded_name(pair);
    return name == "id_token" || name == "access_token";
}

}  // namespace

bool is_google_auth_callback_url(std::string_view value) {
    auto parsed = parse_url(value);
    return parsed && parsed->scheme == "kestrova" && parsed->host && *parsed->host == "auth" &&
           !parsed->has_opaque_path && parsed->pathname() == "/google";
}

std::string redact_google_auth_callback(std::string_view url) {
    // The query starts at the first '?' (no earlier part of a URL can hold one) and ends at
    // the first '#' after it; a '#' before any '?' means there is no query.
    std::size_t query_start = url.find_first_of("?#");
    std::string shown;
    if (query_start == std::string_view::npos || url[query_start] == '#') {
        shown = std::string(url);
    } else {
        std::size_t query_end = url.find('#', query_start);
        if (query_end == std::string_view::npos) query_end = url.size();
        std::string_view query = url.substr(query_start + 1, query_end - query_start - 1);
        std::string kept;
        std::size_t start = 0;
        while (start <= query.size()) {
            std::size_t amp = query.find('&', start);
            if (amp == std::string_view::npos) amp = query.size();
            std::string_view pair = query.substr(start, amp - start);
            if (!is_token_pair(pair)) {
                if (!kept.empty()) kept.push_back('&');
                kept += pair;
            }
            start = amp + 1;
        }
        shown = std::string(url.substr(0, query_start));
        if (!kept.empty()) shown += "?" + kept;
        shown += url.substr(query_end);
    }
    // Command-line text need not be UTF-8; the log and its list notation need it to be.
    return encode_utf8(decode_utf8_lossy(shown));
}

void queue_google_auth_callbacks(fw::App& app, const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    auto& queue = app.state<PendingGoogleAuthCallbacks>();
    std::lock_guard lock(queue.mutex);
    if (queue.broken) return;  // dropped without a record
    try {
        for (const auto& url : urls) {
            logging::info(logging::kLibTarget,
                          "[DesktopAuth] Callback desktop recibido por instancia activa: " +
                              redact_google_auth_callback(url));
            queue.urls.push_back(url);
        }
    } catch (...) {
        queue.broken = true;
        throw;
    }
}

void handle_second_launch(fw::App& app, std::vector<std::string> args, std::string) {
    // Every argument counts here, the program path included; the working folder is not used.
    std::vector<std::string> callbacks;
    for (auto& arg : args) {
        if (is_google_auth_callback_url(arg)) callbacks.push_back(std::move(arg));
    }
    if (callbacks.empty()) return;  // nothing visible happens
    queue_google_auth_callbacks(app, callbacks);
    focus_main_window(app);
}

void register_google_auth_state(fw::StateRegistry& states) {
    states.manage(std::make_unique<PendingGoogleAuthCallbacks>());
}

namespace {

Outcome<json> start_google_auth(const json& args, fw::App& app) {
    auto url = decode_text(args, "url", "desktop_start_google_auth");
    if (!url) return url.failure();
    auto parsed = parse_url(*url);
    const std::string domain = ascii_lower(app.context().web_domain);
    bool accepted =
        parsed && parsed->scheme == "https" && parsed->host &&
        (ascii_lower(*parsed->host) == domain || ascii_lower(*parsed->host) == "www." + domain) &&
        !parsed->has_opaque_path && parsed->pathname() == kHandOffPath;
    // Whatever the page sent, a sign-in token in it stays out of the log.
    const std::string shown = redact_google_auth_callback(*url);
    if (!accepted) {
        logging::error(logging::kLibTarget,
                       "[DesktopAuth] Se rechazo URL de autenticacion desktop por host/path "
                       "invalido: " +
                           shown);
        return fail("URL de autenticacion desktop invalida.");
    }
    logging::info(
        logging::kLibTarget,
        "[DesktopAuth] Abriendo navegador del sistema para login Google desktop: " + shown);
    // The browser gets the form that was checked, so it cannot read the text differently.
    if (auto error = app.opener().open_url(parsed->href())) {
        return fail("No se pudo abrir el navegador: " + *error);
    }
    return json(nullptr);
}

Outcome<json> consume_google_auth_callback(const json&, fw::App& app) {
    auto& queue = app.state<PendingGoogleAuthCallbacks>();
    std::lock_guard lock(queue.mutex);
    if (queue.broken || queue.urls.empty()) return json(nullptr);
    try {
        std::string url = std::move(queue.urls.front());
        queue.urls.pop_front();
        logging::info(logging::kLibTarget,
                      "[DesktopAuth] Callback desktop consumido por frontend: " +
                          redact_google_auth_callback(url));
        return json(std::move(url));
    } catch (...) {
        queue.broken = true;
        throw;
    }
}

}  // namespace

void add_auth_commands(std::vector<CommandSpec>& table) {
    table.push_back({"desktop_start_google_auth", CommandRun::immediate, start_google_auth});
    table.push_back({"desktop_consume_google_auth_callback", CommandRun::immediate,
                     consume_google_auth_callback});
}

}  // namespace kestrova
