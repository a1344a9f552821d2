// Opening files, folders and links with the desktop's default programs, through GIO.

#include <gio/gio.h>

#include "../plugins.hpp"

namespace fw {

namespace {

// An empty result means success; on failure the text says why.
std::optional<std::string> launch_default_for_uri(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return std::nullopt;
    // The message is copied before g_clear_error frees the error that holds it.
    std::string text = error != nullptr ? error->message : "no se pudo abrir";
    g_clear_error(&error);
    return text;
}

class GioOpener : public OpenerPlugin {
  public:
    // A folder opens in the file manager, a file in the program for its type.
    std::optional<std::string> open_path(const std::filesystem::path& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        gchar* uri = g_file_get_uri(file);
        auto result = launch_default_for_uri(uri);
        g_free(uri);
        g_object_unref(file);
        return result;
    }
    std::optional<std::string> open_url(const std::string& url) override {
        return launch_default_for_uri(url.c_str());
    }
};

}  // namespace

std::unique_ptr<OpenerPlugin> make_opener_plugin() { return std::make_unique<GioOpener>(); }

// A plain click on an ordinary link stays with the page. A "_blank" target, Ctrl or Shift makes
// the script cancel the click and invoke the command, but only for a scheme in handedOver: Ctrl on
// an ftp: link changes nothing. The command's name goes unescaped into a double-quoted JavaScript
// string, so it must hold no quote, backslash or line break.
std::string opener_page_script() {
    return R"JS((() => {
  const core = window.__KESTROVA__ && window.__KESTROVA__.core;
  if (!core || typeof core.invoke !== "function") return;
  const handedOver = ["http:", "https:", "mailto:", "tel:"];
  // On the window in the bubbling phase: the page's own handlers have run and may have
  // cancelled the click already.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    const link = path.find((node) => node instanceof HTMLAnchorElement && node.href);
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!handedOver.includes(url.protocol)) return;
    event.preventDefault();
    core.invoke(")JS" +
           std::string(kOpenerLinkCommand) + R"JS(", { url: url.href }).catch(() => {});
  });
})();)JS";
}

}  // namespace fw
