/*
 * Finds files of the web application in a table sorted by path, decompresses them with Brotli and
 * derives a content type from the file ending. load_asset goes through find_asset and uses the
 * entry's offset and sizes to cut its bytes out of one shared blob. Nothing is kept between calls,
 * so each load decompresses anew.
 */
#include "asset_bundle.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace fw {

const AssetEntry* find_asset(std::string_view path) {
    auto table = asset_table();
    // The generator writes entries sorted by path.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    // lower_bound stops at the first path not less than the one sought, so a missing "/b.js" may
    // land on "/c.js"; only the exact comparison tells a hit.
    if (it == table.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> load_asset(std::string_view path) {
    const AssetEntry* entry = find_asset(path);
    if (entry == nullptr) {
        return std::nullopt;
    }
    std::string out(entry->original_size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written: an entry that needs
    // more room fails, a shorter one is caught by the size comparison.
    std::size_t decoded_size = out.size();
    auto result = BrotliDecoderDecompress(entry->compressed_size, asset_blob() + entry->offset,
                                          &decoded_size, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry->original_size) {
        return std::nullopt;
    }
    return out;
}

std::string content_type_for(std::string_view path) {
    // Endings must stay in lower case, since only the path's side is lowered before comparing.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".webmanifest", "application/manifest+json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".mp4", "video/mp4"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".pdf", "application/pdf"},
    }};
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot counts only after the last slash: in "/v1.2/readme" the dot is at 3 and the slash at
    // 5, so the file has no ending.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        auto ending = path.substr(dot);
        for (const auto& [ext, type] : kTypes) {
            // Equal sizes come first, or a mere beginning such as ".j" would match ".js".
            if (ending.size() == ext.size() &&
                std::equal(ending.begin(), ending.end(), ext.begin(),
                           [](char a, char b) { return std::tolower(a) == b; })) {
                return std::string(type);
            }
        }
    }
    return "application/octet-stream";
}

}  // namespace fw
