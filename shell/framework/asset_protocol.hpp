#pragma once

// What the asset scheme (kestrova-app://localhost/...) answers a request, apart from the web
// view: the program's own host and origin only, a Spanish page for what is missing, and the
// decompressed files kept after their first request.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

struct AssetAnswer {
    int status = 200;
    std::string reason;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::string> body;
};

// `uri` is the full request address; `origin` the request's Origin header when it has one.
AssetAnswer answer_asset_request(std::string_view uri, std::optional<std::string_view> origin);

// The decompressed bytes of a bundled file, decompressed once per run; null when missing.
std::shared_ptr<const std::string> cached_asset(std::string_view path);

}  // namespace fw
