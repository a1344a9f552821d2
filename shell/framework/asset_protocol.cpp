#include "asset_protocol.hpp"

#include <glib.h>

#include <mutex>
#include <unordered_map>

#include "asset_bundle.hpp"
#include "page_bridge.hpp"

namespace fw {

namespace {

struct AssetCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> files;
};

AssetCache& asset_cache() {
    static AssetCache cache;
    return cache;
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A page of the program's own look in Spanish, with the way back to the panel.
AssetAnswer spanish_page(int status, std::string reason, std::string_view title,
                         std::string_view text) {
    const std::string panel = std::string(kPageOrigin) + "/panel.html";
    auto body = std::make_shared<std::string>(
        "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        html_escape(title) +
        "</title>\n<style>body{font-family:sans-serif;margin:3rem;color:#1f2937}"
        "a{color:#0f766e;font-weight:600}</style>\n</head>\n<body>\n<h1>" +
        html_escape(title) + "</h1>\n<p>" + html_escape(text) + "</p>\n<p><a href=\"" + panel +
        "\">Volver al panel</a></p>\n</body>\n</html>\n");
    AssetAnswer answer;
    answer.status = status;
    answer.reason = std::move(reason);
    answer.content_type = "text/html; charset=utf-8";
    answer.headers = {{"Cache-Control", "no-store"}};
    answer.body = std::move(body);
    return answer;
}

bool is_html(std::string_view path) {
    return path.ends_with(".html") || path.ends_with(".htm");
}

}  // namespace

std::shared_ptr<const std::string> cached_asset(std::string_view path) {
    auto& cache = asset_cache();
    std::string key(path);
    {
        std::lock_guard lock(cache.mutex);
        if (auto found = cache.files.find(key); found != cache.files.end()) return found->second;
    }
    auto bytes = load_asset(path);
    if (!bytes) return nullptr;
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    std::lock_guard lock(cache.mutex);
    return cache.files.emplace(std::move(key), std::move(shared)).first->second;
}

AssetAnswer answer_asset_request(std::string_view uri, std::optional<std::string_view> origin) {
    std::string host;
    std::string path;
    if (GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        if (const char* h = g_uri_get_host(parsed)) host = h;
        path = g_uri_get_path(parsed);
        const char* scheme = g_uri_get_scheme(parsed);
        if (scheme == nullptr || std::string_view(scheme) != kPageScheme) host.clear();
        g_uri_unref(parsed);
    }
    if (host != kPageHost) {
        return spanish_page(404, "Not Found", "Direccion desconocida",
                            "Esta direccion no pertenece a Kestrova Desktop.");
    }
    // Another origin (a page from elsewhere) gets nothing of the program's files.
    if (origin && *origin != kPageOrigin) {
        return spanish_page(403, "Forbidden", "Acceso no permitido",
                            "Solo las paginas de Kestrova Desktop pueden usar estos archivos.");
    }
    if (path.empty() || path == "/") path = "/index.html";
    // Bundle keys are file names as written ("/help/paso 1.png"); the address carries them
    // percent-encoded. An escape that does not decode (or decodes to NUL) names no file.
    if (path.find('%') != std::string::npos) {
        gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
        path = decoded != nullptr ? decoded : "";
        g_free(decoded);
    }
    auto body = path.empty() ? nullptr : cached_asset(path);
    if (!body) {
        return spanish_page(404, "Not Found", "Pagina no encontrada",
                            "La pagina que se busco no existe en Kestrova Desktop.");
    }
    AssetAnswer answer;
    answer.status = 200;
    answer.reason = "OK";
    answer.content_type = content_type_for(path);
    // The bundle is compiled into the program and cannot change while it runs; the web view
    // keeps custom-scheme responses in memory only, never across runs or versions. Pages are
    // still asked for again on each visit; the files they load come from memory.
    answer.headers = {
        {"Cache-Control", is_html(path) ? "no-cache" : "max-age=31536000, immutable"},
        {"Access-Control-Allow-Origin", kPageOrigin},
    };
    answer.body = std::move(body);
    return answer;
}

}  // namespace fw
