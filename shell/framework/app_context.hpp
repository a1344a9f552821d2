#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fw {

struct WindowConfig {
    std::string label;
    std::string url;  // page of the asset bundle, e.g. "panel.html"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool maximized = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // primary, then fallback
    std::string pubkey;                  // Base64 of the two-line minisign public-key file
    std::string windows_install_mode;    // "passive"
};

// Permissions bind framework and plugin commands to a window; the program's own commands
// never appear here.
struct PermissionEntry {
    std::string window;
    std::string permission;  // "core:default", "dialog:allow-message", ...
};

// Built once before the application, never changed afterwards.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string authors;
    WindowConfig window;
    std::vector<std::string> deep_link_schemes;
    UpdaterConfig updater;
    std::vector<PermissionEntry> permissions;
    std::string web_domain;  // the product's web domain (sign-in hand-off)
    // The default window icon: square RGBA pixels, row by row.
    std::span<const std::uint8_t> window_icon_rgba;
    int window_icon_size = 0;
};

}  // namespace fw
