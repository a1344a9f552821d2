/*
 * Decides which capture requests and frame documents are accepted by comparing origins, as exact
 * text, with kPageOrigin.
 */
#include "media_permissions.hpp"

#include <algorithm>
#include <cctype>

#include "page_bridge.hpp"

namespace fw {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string origin_of(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const auto rest = uri.substr(scheme_end + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    return lower(uri.substr(0, scheme_end)) + "://" + lower(authority);
}

bool allow_media_request(std::string_view origin, const MediaRequest& request) {
    // The origin is compared as received, without the lowercasing origin_of does.
    if (origin != kPageOrigin) return false;
    if (request.camera) return false;
    return request.microphone || request.display;
}

bool allow_frame_document(std::string_view uri) {
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    // A blob's origin is that of the page that made it, written after "blob:".
    if (uri.size() > 5 && lower(uri.substr(0, 5)) == "blob:") uri.remove_prefix(5);
    // A URI without "://", such as a data: one, yields an empty origin here.
    return origin_of(uri) == kPageOrigin;
}

}  // namespace fw
