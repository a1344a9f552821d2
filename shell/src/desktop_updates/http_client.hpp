#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova {

// One HTTPS GET of the updater: no time-out, proxy or headers beyond Accept and the
// user-agent; an address or a redirect to plain http is refused.
struct HttpRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    // When set, these authorities replace the system's for this request.
    std::filesystem::path trust_anchors;
    // A 2xx body longer than this is refused as it arrives; 0 takes any length.
    std::uint64_t max_body_bytes = 0;
};

struct HttpHead {
    long status = 0;
    std::optional<std::string> content_length;  // the raw header value
};

// Called for each piece of a body that answered 200-299, in order, never at the same time.
using BodyPieceFn = std::function<void(std::string_view piece, const HttpHead& head)>;

struct HttpResponse {
    HttpHead head;
    std::string body;  // only for 200-299
};

struct HttpFailure {
    // False when no answer arrived at all (name, connection, TLS, no status line); true when an
    // answer with a status arrived and its body could not be read to the end.
    bool answered = false;
    long status = 0;
    std::string message;
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

// Body pieces of a 2xx answer go to `on_piece` when given, and are collected into the
// response's body either way.
HttpResult http_get(const HttpRequest& request, const BodyPieceFn& on_piece = nullptr);

// The total that a Content-Length value announces: a decimal number, a leading "+" allowed.
std::optional<std::uint64_t> announced_length(const std::optional<std::string>& header);

}  // namespace kestrova
