/*
 * Carries out the desktop update commands and hands their answers back as JSON. A check asks the
 * configured endpoints through an Updater and parks what it finds in the PendingDesktopUpdate
 * slot; an install takes the update from that slot, downloads it and starts the installer. Both
 * write their progress to the update log, which the third command reads back. The slot and the log
 * buffer are application states shared by the commands, so register_update_states has to have run
 * before a command is called. Where both locks are held, the slot's is taken first.
 */
#include "update_commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "../../framework/answer_json.hpp"
#include "download_progress.hpp"
#include "lib/url.hpp"
#include "update_log.hpp"
#include "update_state.hpp"
#include "updater.hpp"

namespace kestrova {

namespace {

using nlohmann::json;

constexpr const char* kBrokenSlot = "No se pudo bloquear el estado interno de actualizaciones.";
constexpr const char* kNothingPending = "No hay una actualizacion pendiente lista para instalar.";

// An absent text becomes JSON null instead of a missing key, so the answer keeps its full set of
// keys.
json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Holds the same ten keys as update_available_result, with null for what has no value, so a reader
// of the answer can rely on one shape. A key added to one belongs in the other and in the order
// list in add_update_commands.
json up_to_date_result(const std::string& current_version) {
    return json{
        {"available", false},     {"installReady", false},
        {"status", "up_to_date"}, {"currentVersion", current_version},
        {"version", nullptr},     {"notes", nullptr},
        {"pubDate", nullptr},     {"downloadUrl", nullptr},
        {"target", nullptr},      {"message", "No hay actualizaciones nuevas disponibles."}};
}

// installReady is true because check_for_updates stores this same update in the slot before it
// lets go of the lock.
json update_available_result(const FoundUpdate& update) {
    return json{{"available", true},
                {"installReady", true},
                {"status", "update_available"},
                {"currentVersion", update.current_version},
                {"version", update.version},
                {"notes", optional_text(update.notes)},
                {"pubDate", optional_text(update.pub_date)},
                {"downloadUrl", update.download_url},
                {"target", update.target},
                {"message", "Hay una nueva version disponible: v" + update.version + "."}};
}

// Logs the message at level error and answers it.
Failure fail_logged(fw::App& app, std::string message) {
    push_update_log(app, "error", message);
    return fail(std::move(message));
}

}  // namespace

// Stops at the first text that does not parse, so the caller gets either both addresses or an
// error naming the offending one.
Outcome<std::vector<std::string>> parse_update_endpoints(const std::string& primary,
                                                         const std::string& fallback) {
    std::vector<std::string> parsed;
    // Primary goes first because Updater::check asks the endpoints in list order.
    for (const auto* text : {&primary, &fallback}) {
        auto url = parse_url(*text);
        if (!url) {
            return fail("Endpoint updater invalido (" + *text + "): no es una URL absoluta valida");
        }
        parsed.push_back(url->href());
    }
    return parsed;
}

Outcome<json> check_for_updates(fw::App& app) {
    const auto& context = app.context();
    push_update_log(app, "info",
                    "Inicio de verificacion desktop. Version instalada: v" + context.version + ".");

    // Two endpoints at most are used; a missing one is passed on as an empty text.
    const auto& endpoints = context.updater.endpoints;
    auto parsed = parse_update_endpoints(endpoints.size() > 0 ? endpoints[0] : std::string(),
                                         endpoints.size() > 1 ? endpoints[1] : std::string());
    if (!parsed) {
        return fail_logged(app, parsed.message());
    }
    std::string joined;
    for (const auto& url : *parsed) {
        // The separator is put in front of each address after the first, so two addresses a and b
        // read "a | b".
        joined += (joined.empty() ? "" : " | ") + url;
    }
    push_update_log(app, "info", "Endpoints del updater listos: " + joined);

    UpdaterBuilder builder(app);
    // Parsing accepted any absolute URL; this step also demands https.
    if (auto set = builder.set_endpoints(*parsed); !set) {
        return fail_logged(app,
                           "No se pudieron configurar los endpoints del updater: " + set.message());
    }
    auto updater = builder.build();
    if (!updater) {
        return fail_logged(app, "No se pudo inicializar el updater desktop: " + updater.message());
    }
    // The network requests run before the slot is locked, so a slow endpoint does not hold up
    // others that need the slot. A failed check returns above the lock and leaves an earlier found
    // update in place.
    auto found = updater->check();
    if (!found) {
        return fail_logged(app, "No se pudo consultar actualizaciones desktop: " + found.message());
    }

    auto slot = app.state<PendingDesktopUpdate>().slot.lock();
    if (slot.broken()) {
        return fail(kBrokenSlot);
    }
    // The log lines below are written with the slot locked: slot first, then the log.
    if (!found->has_value()) {
        // An update found by an earlier check is dropped here, so a later install cannot pick up
        // something this check no longer offers.
        slot->reset();
        push_update_log(
            app, "info",
            "No se encontraron nuevas versiones. La app sigue en v" + context.version + ".");
        return up_to_date_result(context.version);
    }
    // This refers into found and is moved into the slot at the end, so the answer and the log line
    // must be built from it first.
    FoundUpdate& update = **found;
    json answer = update_available_result(update);
    push_update_log(app, "info",
                    "Nueva version detectada: v" + update.version + ". Target: " + update.target +
                        ". Descarga: " + update.download_url);
    *slot = std::move(update);
    return answer;
}

// Takes the update out of the slot for the length of the install and puts it back if that fails,
// so it can be tried again without a new check.
Outcome<json> install_pending_update(fw::App& app) {
    auto& pending = app.state<PendingDesktopUpdate>();
    std::optional<FoundUpdate> update;
    {
        auto slot = pending.slot.lock();
        if (slot.broken()) {
            return fail(kBrokenSlot);
        }
        // Swapping with an empty optional leaves the slot empty, so a second install started
        // meanwhile finds nothing pending. The lock ends with this block and is not held during
        // the download.
        update.swap(*slot);
    }
    if (!update) {
        push_update_log(app, "warn", kNothingPending);
        return fail(kNothingPending);
    }
    push_update_log(app, "info",
                    "Inicio de instalacion desktop para v" + update->version +
                        ". Target: " + update->target + ".");

    // One object serves the whole download because it has to see each piece in turn; on_piece
    // yields a line just for those pieces worth logging.
    DownloadProgress progress;
    auto installed = download_and_install(
        app, *update,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            if (auto line = progress.on_piece(length, total)) {
                push_update_log(app, "info", *line);
            }
        },
        [&] {
            push_update_log(app, "info", "Descarga updater completada. Preparando instalador.");
        });
    if (installed) {
        return json(nullptr);  // the program has ended; only a test's exit comes back here
    }

    std::string message = "No se pudo instalar la actualizacion pendiente: " + installed.message();
    // Logged before the slot is locked, so the failure is on record even if the slot turns out to
    // be broken.
    push_update_log(app, "error", message);
    auto slot = pending.slot.lock();
    if (slot.broken()) {
        return fail("No se pudo restaurar el estado de la actualizacion pendiente.");
    }
    *slot = std::move(update);
    return fail(std::move(message));
}

// The entries are a copy, so the JSON is built without holding the buffer's lock, and their
// newest-first order carries over to the list.
Outcome<json> get_update_logs(fw::App& app) {
    auto entries = read_update_logs(app.state<DesktopUpdateLogBuffer>());
    if (!entries) {
        return entries.failure();
    }
    json list = json::array();
    for (const auto& entry : *entries) {
        list.push_back(update_log_entry_json(entry));
    }
    return list;
}

void register_update_states(fw::StateRegistry& states) {
    states.manage(std::make_unique<PendingDesktopUpdate>());
    states.manage(std::make_unique<DesktopUpdateLogBuffer>());
}

void add_update_commands(std::vector<CommandSpec>& table) {
    // nlohmann::json keeps object keys sorted by name, so the order wanted in the answers is
    // declared separately; these lists must name the keys that the result builders and
    // update_log_entry_json write.
    fw::register_answer_key_order({"available", "installReady", "status", "currentVersion",
                                   "version", "notes", "pubDate", "downloadUrl", "target",
                                   "message"});
    fw::register_answer_key_order({"timestamp", "level", "message", "source"});
    // Check and install wait on the network and are registered as tasks; reading the log just
    // copies memory and is registered as immediate.
    table.push_back({"desktop_check_for_updates", CommandRun::task,
                     [](const json&, fw::App& app) { return check_for_updates(app); }});
    table.push_back({"desktop_install_pending_update", CommandRun::task,
                     [](const json&, fw::App& app) { return install_pending_update(app); }});
    table.push_back({"desktop_get_update_logs", CommandRun::immediate,
                     [](const json&, fw::App& app) { return get_update_logs(app); }});
}

}  // namespace kestrova
