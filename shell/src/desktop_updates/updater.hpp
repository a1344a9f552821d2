#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../framework/app.hpp"
#include "installer_launch.hpp"
#include "lib/outcome.hpp"
#include "semantic_version.hpp"

namespace kestrova {

// The updater component: what the plugin sets up once at start. It is kept among the
// application's states so that the update commands can reach it.
struct UpdaterComponent {
    std::string pubkey;  // Base64 of the minisign public-key file, trimmed
    std::shared_ptr<InstallerLauncher> launcher;
    // Certificate authorities that replace the system's; empty in the program itself.
    std::filesystem::path trust_anchors;
};

// The component with this platform's installer start.
std::unique_ptr<UpdaterComponent> make_updater_component(std::string_view pubkey);

// The settings under which an update was found; the install uses them.
struct UpdaterSettings {
    std::string pubkey;
    std::string install_mode;
    std::vector<std::string> program_args;  // the program's own, after its path
};

// A newer version that a check found.
struct FoundUpdate {
    std::string current_version;
    std::string version;  // canonical semantic-version text
    std::string target;   // "windows", "linux"
    std::string download_url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339 text
    nlohmann::json manifest;              // as received
    UpdaterSettings settings;
};

// The platform keys tried in a manifest's "platforms", in order.
std::vector<std::string> platform_keys();
// The platform target reported for an update.
std::string platform_target();

class Updater {
  public:
    // No update (nullopt), a newer version, or the reason why no endpoint gave an answer.
    Outcome<std::optional<FoundUpdate>> check() const;

  private:
    friend class UpdaterBuilder;
    Updater() = default;

    std::vector<std::string> endpoints_;
    std::string current_text_;
    SemanticVersion current_;
    UpdaterSettings settings_;
    std::string user_agent_;
    std::filesystem::path trust_anchors_;
};

class UpdaterBuilder {
  public:
    explicit UpdaterBuilder(fw::App& app) : app_(app) {}
    // Refuses any endpoint that is not https.
    Status set_endpoints(std::vector<std::string> urls);
    // Fails without endpoints, without the updater component, or on a platform it cannot
    // serve.
    Outcome<Updater> build() const;

  private:
    fw::App& app_;
    std::vector<std::string> endpoints_;
};

using DownloadPieceFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Receives the installer into memory, verifies its signature over the whole file, and only then
// writes it out, starts it and ends the program with exit code 0. Returns only when something
// failed (or when the application's exit returns, as a test's does).
Status download_and_install(fw::App& app, const FoundUpdate& update,
                            const DownloadPieceFn& on_piece,
                            const std::function<void()>& on_downloaded);

}  // namespace kestrova
