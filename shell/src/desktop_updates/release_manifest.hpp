#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/outcome.hpp"
#include "rfc3339.hpp"
#include "semantic_version.hpp"

namespace kestrova {

// Where one platform's installer is and how it is signed.
struct PlatformEntry {
    std::string url;        // the parser's text of the URL
    std::string signature;  // Base64 of a minisign signature file
};

// What an update endpoint serves at "/latest.json".
struct ReleaseManifest {
    SemanticVersion version;
    std::optional<std::string> notes;
    std::optional<OffsetDateTime> pub_date;
    // In the manifest's order; absent when the manifest has no "platforms".
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    std::optional<PlatformEntry> everywhere;  // top-level url and signature
};

// Any leading "v" characters of the version are dropped before it is read. A failure says why
// the JSON is not a valid manifest.
Outcome<ReleaseManifest> parse_release_manifest(const nlohmann::json& json);

// The first of `keys` that "platforms" holds; without "platforms", the top-level entry.
Outcome<PlatformEntry> choose_platform_entry(const ReleaseManifest& manifest,
                                             const std::vector<std::string>& keys);

}  // namespace kestrova
