/*
 * Finds a newer release and installs it. UpdaterBuilder gathers the endpoints, the installed
 * version and the registered UpdaterComponent into an Updater, whose check asks the endpoints in
 * turn and compares the manifest's version with the installed one. The FoundUpdate it yields
 * carries its own copy of the settings, and download_and_install uses them to verify, unpack and
 * start the installer. The component must be among the application's states before either build or
 * the install runs.
 */
#include "updater.hpp"

#include <variant>

#include "http_client.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"
#include "minisign.hpp"
#include "release_manifest.hpp"

#ifndef KESTROVA_INSTALLER_KIND
#define KESTROVA_INSTALLER_KIND ""
#endif

namespace kestrova {

namespace {

// The component's own records, apart from the update log.
constexpr std::string_view kUpdaterTarget = "kestrova_desktop_lib::desktop_updates::updater";

// First half of the platform key and also the reported target. An empty word makes
// UpdaterBuilder::build refuse the platform.
constexpr std::string_view operating_system_word() {
#if defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "";
#endif
}

// Second half of the platform key. Each test pairs the GCC and Clang macro with the MSVC one where
// both exist.
constexpr std::string_view architecture_word() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "";
#endif
}

// Checks for the component first and gives null when it is not registered, so callers can answer
// with a message. The states keep ownership.
const UpdaterComponent* find_component(fw::App& app) {
    auto& states = app.states();
    return states.has<UpdaterComponent>() ? &states.get<UpdaterComponent>() : nullptr;
}

// Outcome of asking one endpoint.
struct EndpointAnswer {
    // Tells Updater::check how to go on: next tries the following endpoint, while the other three
    // end the search, as up to date, with a manifest, or with an error.
    enum class Kind { next, no_update, manifest, stop } kind;
    std::string error;  // for next (when remembered) and stop
    // Set when the error is worth reporting should no endpoint deliver a manifest.
    bool remember = false;
    nlohmann::json manifest_json;
    std::optional<ReleaseManifest> manifest;
};

// Sorts one endpoint's reply into a Kind. A failed connection, a status outside 200 to 299 or an
// invalid manifest moves on to the next endpoint; a 204 means no update; a successful status with
// an unreadable body or text that is not JSON stops the whole check.
EndpointAnswer ask_endpoint(const std::string& url, const std::string& user_agent,
                            const std::filesystem::path& trust_anchors) {
    // No real manifest comes near this; an answer that goes on past it is not one, and keeping
    // it would take memory without end.
    constexpr std::uint64_t kManifestMaxBytes = 1024 * 1024;
    auto result = http_get(
        HttpRequest{url, "application/json", user_agent, trust_anchors, kManifestMaxBytes});
    if (auto* failure = std::get_if<HttpFailure>(&result)) {
        if (!failure->answered) {
            std::string error = "no se pudo conectar con " + failure->message;
            logging::warn(kUpdaterTarget, "Updater: " + error);
            return {EndpointAnswer::Kind::next, error, true, {}, {}};
        }
        // The status arrived but the body did not, so the status still decides: a 500 moves on, a
        // 204 has no body to miss, and a 200 is a lost manifest and stops the check.
        if (failure->status < 200 || failure->status > 299) {
            logging::warn(kUpdaterTarget, "Updater: " + url + " respondio el estado HTTP " +
                                              std::to_string(failure->status));
            return {EndpointAnswer::Kind::next, {}, false, {}, {}};
        }
        if (failure->status == 204) {
            return {EndpointAnswer::Kind::no_update, {}, false, {}, {}};
        }
        return {EndpointAnswer::Kind::stop,
                "no se pudo leer la respuesta de " + failure->message,
                false,
                {},
                {}};
    }
    auto& response = std::get<HttpResponse>(result);
    long status = response.head.status;
    if (status == 204) {
        return {EndpointAnswer::Kind::no_update, {}, false, {}, {}};
    }
    if (status < 200 || status > 299) {
        logging::warn(kUpdaterTarget,
                      "Updater: " + url + " respondio el estado HTTP " + std::to_string(status));
        return {EndpointAnswer::Kind::next, {}, false, {}, {}};
    }
    // The false argument turns exceptions off; bad text gives a discarded value instead.
    auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (json.is_discarded()) {
        return {EndpointAnswer::Kind::stop,
                "la respuesta de " + url + " no es JSON valido",
                false,
                {},
                {}};
    }
    auto manifest = parse_release_manifest(json);
    if (!manifest) {
        std::string error = "manifiesto invalido en " + url + ": " + manifest.message();
        logging::warn(kUpdaterTarget, "Updater: " + error);
        return {EndpointAnswer::Kind::next, error, true, {}, {}};
    }
    // The raw JSON travels beside the parsed manifest because FoundUpdate keeps it as received. It
    // is moved only after parsing has read it.
    return {EndpointAnswer::Kind::manifest, {}, false, std::move(json), std::move(*manifest)};
}

}  // namespace

std::unique_ptr<UpdaterComponent> make_updater_component(std::string_view pubkey) {
    auto component = std::make_unique<UpdaterComponent>();
    // Trimmed so that white space around the configured key does not become part of it.
    component->pubkey = trim_white_space(pubkey);
    component->launcher = make_installer_launcher();
    return component;
}

std::vector<std::string> platform_keys() {
    std::string base =
        std::string(operating_system_word()) + "-" + std::string(architecture_word());
    std::string_view kind = KESTROVA_INSTALLER_KIND;
    if (kind.empty()) {
        return {base};
    }
    // The more specific key comes first so that it wins over the general one: a kind "deb" on
    // 64-bit x86 Linux gives "linux-x86_64-deb", then "linux-x86_64".
    return {base + "-" + std::string(kind), base};
}

std::string platform_target() { return std::string(operating_system_word()); }

Status UpdaterBuilder::set_endpoints(std::vector<std::string> urls) {
    // Every address is checked before any is stored, so a refusal leaves the earlier list
    // unchanged.
    for (const auto& url : urls) {
        auto parsed = parse_url(url);
        if (!parsed || parsed->scheme != "https") {
            return fail("el endpoint " + url + " no usa https");
        }
    }
    endpoints_ = std::move(urls);
    return done();
}

// Copies all that a check needs into the Updater, which then works without the application. Each
// missing precondition has its own message.
Outcome<Updater> UpdaterBuilder::build() const {
    if (endpoints_.empty()) {
        return fail("no hay endpoints de actualizacion");
    }
    if (operating_system_word().empty() || architecture_word().empty()) {
        return fail("esta plataforma no tiene actualizaciones");
    }
    const UpdaterComponent* component = find_component(app_);
    if (component == nullptr) {
        return fail("el componente de actualizacion no esta registrado");
    }
    const auto& context = app_.context();
    auto current = parse_semantic_version(context.version);
    if (!current) {
        return fail("la version instalada '" + context.version + "' no es una version semantica");
    }
    Updater updater;
    updater.endpoints_ = endpoints_;
    updater.current_text_ = context.version;
    updater.current_ = std::move(*current);
    const auto& args = app_.args();
    // The first argument is the program's path and is left out. The test for an empty list matters
    // because begin() + 1 would then step past the end.
    updater.settings_ =
        UpdaterSettings{component->pubkey, context.updater.windows_install_mode,
                        args.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>(args.begin() + 1, args.end())};
    updater.user_agent_ = context.product_name + "/" + context.version + " updater";
    updater.trust_anchors_ = component->trust_anchors;
    return updater;
}

// The first endpoint with a decisive answer settles the check; later ones are not asked.
Outcome<std::optional<FoundUpdate>> Updater::check() const {
    std::optional<std::string> remembered;
    std::optional<EndpointAnswer> found;
    for (const auto& url : endpoints_) {
        auto answer = ask_endpoint(url, user_agent_, trust_anchors_);
        if (answer.kind == EndpointAnswer::Kind::no_update) {
            return std::optional<FoundUpdate>{};
        }
        if (answer.kind == EndpointAnswer::Kind::stop) {
            return fail(answer.error);
        }
        if (answer.kind == EndpointAnswer::Kind::next) {
            if (answer.remember) {
                // A later error replaces an earlier one, but a bare HTTP status does not: if the
                // first endpoint is unreachable and the second answers 500, the connection error
                // is reported.
                remembered = answer.error;
            }
            continue;
        }
        found = std::move(answer);
        break;
    }
    if (!found) {
        return fail(
            remembered.value_or("ningun endpoint devolvio un manifiesto de version valido"));
    }
    const ReleaseManifest& manifest = *found->manifest;
    // Chosen before the versions are compared, so a manifest without an entry for this platform is
    // a failure even when its version is not newer.
    auto entry = choose_platform_entry(manifest, platform_keys());
    if (!entry) {
        return entry.failure();
    }
    // An equal or older version counts as no update: with 1.2.3 installed, 1.2.3-beta.1 ranks
    // below it and is not offered.
    if (compare_versions(manifest.version, current_) <= 0) {
        return std::optional<FoundUpdate>{};
    }
    FoundUpdate update;
    update.current_version = current_text_;
    update.version = manifest.version.text();
    update.target = platform_target();
    update.download_url = entry->url;
    update.signature = entry->signature;
    update.notes = manifest.notes;
    if (manifest.pub_date) {
        // A date that cannot be written as text leaves pub_date unset and does not fail the check.
        if (auto text = format_rfc3339(*manifest.pub_date); !text.empty()) {
            update.pub_date = text;
        }
    }
    // Moving the raw JSON does not disturb manifest, which refers to the separately parsed copy.
    update.manifest = std::move(found->manifest_json);
    update.settings = settings_;
    return std::optional<FoundUpdate>{std::move(update)};
}

Status download_and_install(fw::App& app, const FoundUpdate& update,
                            const DownloadPieceFn& on_piece,
                            const std::function<void()>& on_downloaded) {
    // Looked up again because the launcher and the certificate authorities are not part of
    // FoundUpdate.
    const UpdaterComponent* component = find_component(app);
    if (component == nullptr) {
        return fail("el componente de actualizacion no esta registrado");
    }
    const auto& context = app.context();
    auto result = http_get(HttpRequest{update.download_url, "application/octet-stream",
                                       context.product_name + "/" + context.version + " updater",
                                       component->trust_anchors},
                           [&](std::string_view piece, const HttpHead& head) {
                               on_piece(piece.size(), announced_length(head.content_length));
                           });
    if (auto* failure = std::get_if<HttpFailure>(&result)) {
        return fail("la descarga fallo: " + failure->message);
    }
    auto& response = std::get<HttpResponse>(result);
    if (response.head.status < 200 || response.head.status > 299) {
        return fail("la descarga respondio con el estado HTTP " +
                    std::to_string(response.head.status));
    }
    // Reports the end of the transfer, not a valid file: a signature error can still follow this
    // call.
    on_downloaded();

    // Nothing touches the disk before the signature holds for the whole file.
    auto verified = verify_minisign(update.settings.pubkey, update.signature, response.body);
    if (!verified) {
        return fail("la firma de la actualizacion no es valida: " + verified.message());
    }
    auto installer = unpack_installer(response.body);
    if (!installer) return installer.failure();
    // The downloaded bytes are no longer needed once unpacked. clear() alone would keep the
    // capacity, so shrink_to_fit asks for the memory back.
    response.body.clear();
    response.body.shrink_to_fit();

    // The cleanup below removes the file's whole parent folder, so write_installer must place the
    // installer in a folder of its own.
    auto path = write_installer(*installer, "kestrova-desktop-update");
    if (!path) return path.failure();
    auto command = installer_command(installer->kind, *path, update.settings.program_args,
                                     update.settings.install_mode, windows_system_root());
    // Passing an error code keeps remove_all from throwing for file system errors, so a failed
    // cleanup does not hide the actual failure.
    std::error_code ignored;
    if (!command) {
        std::filesystem::remove_all(path->parent_path(), ignored);
        return command.failure();
    }
    // A value here is the reason the start was refused; an empty result means the installer was
    // started.
    if (auto refused = component->launcher->start(*command)) {
        std::filesystem::remove_all(path->parent_path(), ignored);
        return fail("no se pudo iniciar el instalador: " + *refused);
    }
    // Reached only with the installer started, so its folder is left in place for it.
    app.exit(0);
    return done();
}

}  // namespace kestrova
