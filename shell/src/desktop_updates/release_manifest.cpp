/*
 * Turns an update manifest in JSON into a typed release and picks the installer entry for one
 * platform. Parsing checks the version, the optional notes and date, and then either the
 * per-platform entries or a single top-level one. Choosing relies on parsing having filled exactly
 * one of those two forms.
 */
#include "release_manifest.hpp"

#include "lib/url.hpp"

namespace kestrova {

namespace {

using nlohmann::json;

// A member set to null counts as absent. The pointer refers into `object`, so it must not outlive
// it.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// `where` opens each failure message, so the reader learns which entry is wrong.
Outcome<PlatformEntry> parse_entry(const json& value, const std::string& where) {
    if (!value.is_object()) {
        return fail(where + " no es un objeto");
    }
    const json* url = member(value, "url");
    const json* signature = member(value, "signature");
    if (url == nullptr || !url->is_string()) {
        return fail(where + " no tiene un 'url' de texto");
    }
    if (signature == nullptr || !signature->is_string()) {
        return fail(where + " no tiene una 'signature' de texto");
    }
    auto parsed = parse_url(url->get<std::string>());
    if (!parsed) {
        return fail(where + " tiene un 'url' que no es una URL absoluta");
    }
    // The address stored is the parser's own text of it, which may differ from the manifest's
    // spelling.
    return PlatformEntry{parsed->href(), signature->get<std::string>()};
}

}  // namespace

Outcome<ReleaseManifest> parse_release_manifest(const json& manifest) {
    if (!manifest.is_object()) {
        return fail("el manifiesto no es un objeto JSON");
    }
    ReleaseManifest release;

    const json* version = member(manifest, "version");
    // "name" is read only when "version" is absent or null. A "version" of another type is
    // refused, not replaced.
    if (version == nullptr) {
        version = member(manifest, "name");
    }
    if (version == nullptr || !version->is_string()) {
        return fail("el manifiesto no tiene un 'version' de texto");
    }
    std::string version_text = version->get<std::string>();
    // "v1.2.3" is read as "1.2.3". In a text with nothing but "v" the search finds no position,
    // and the minimum turns that into the text's length, because substr throws when it starts past
    // the end.
    auto parsed_version = parse_semantic_version(
        std::string_view(version_text)
            .substr(std::min(version_text.find_first_not_of('v'), version_text.size())));
    if (!parsed_version) {
        return fail("la version '" + version_text + "' del manifiesto no es una version semantica");
    }
    release.version = std::move(*parsed_version);

    if (const json* notes = member(manifest, "notes")) {
        if (!notes->is_string()) {
            return fail("'notes' del manifiesto no es un texto");
        }
        release.notes = notes->get<std::string>();
    }
    if (const json* date = member(manifest, "pub_date")) {
        // A date that is not text becomes an empty result, so it ends in the same failure as a
        // malformed one.
        auto parsed_date =
            date->is_string() ? parse_rfc3339(date->get<std::string>()) : std::nullopt;
        if (!parsed_date) {
            return fail("'pub_date' del manifiesto no es una fecha RFC 3339");
        }
        release.pub_date = *parsed_date;
    }
    // Each entry must be valid, so one bad entry refuses the whole manifest even when it belongs
    // to another platform. An empty object still counts as having platforms, and the top-level
    // entry is then not consulted.
    if (const json* platforms = member(manifest, "platforms")) {
        if (!platforms->is_object()) {
            return fail("'platforms' del manifiesto no es un objeto");
        }
        std::vector<std::pair<std::string, PlatformEntry>> entries;
        for (auto it = platforms->begin(); it != platforms->end(); ++it) {
            auto entry = parse_entry(it.value(), "la plataforma '" + it.key() + "'");
            if (!entry) return entry.failure();
            entries.emplace_back(it.key(), std::move(*entry));
        }
        release.platforms = std::move(entries);
    } else {
        // Without platforms the manifest object itself is read as an entry.
        auto entry = parse_entry(manifest, "el manifiesto sin 'platforms'");
        if (!entry) return entry.failure();
        release.everywhere = std::move(*entry);
    }
    return release;
}

Outcome<PlatformEntry> choose_platform_entry(const ReleaseManifest& manifest,
                                             const std::vector<std::string>& keys) {
    if (!manifest.platforms) {
        // This needs `everywhere` to be set, which parsing guarantees whenever it leaves
        // `platforms` absent.
        return *manifest.everywhere;
    }
    // The keys form the outer loop, so their order decides. With keys "a", "b" and a manifest
    // listing "b" before "a", the entry for "a" is returned.
    for (const auto& key : keys) {
        for (const auto& [name, entry] : *manifest.platforms) {
            if (name == key) {
                return entry;
            }
        }
    }
    std::string wanted;
    for (const auto& key : keys) {
        wanted += (wanted.empty() ? "" : ", ") + key;
    }
    return fail("el manifiesto no tiene una entrada para esta plataforma (" + wanted + ")");
}

}  // namespace kestrova
