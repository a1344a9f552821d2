#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// A semantic version (major.minor.patch, optional pre-release and build metadata).
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build;        // dot-separated identifiers

    // The canonical text: 1.2.3-beta.1+build.5
    std::string text() const;
};

// Strict parse of the canonical form; nullopt names no reason, callers word their own.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: the three numbers, then the pre-release (a version with one ranks below the same
// version without), then the build metadata as a last tie-breaker so that distinct versions
// never compare equal.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace kestrova
