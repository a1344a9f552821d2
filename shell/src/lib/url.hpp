#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// An absolute URL as the URL Standard (WHATWG) parses it, without a base URL. Components are
// kept already percent-encoded, as the standard stores them.
struct ParsedUrl {
    std::string scheme;  // lower case, without the colon
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised: domain, IPv4, [IPv6] or opaque host
    std::optional<std::uint16_t> port;  // null when absent or the scheme's default
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;

    // The serialisation, and the parts as a browser's URL object shows them.
    std::string href() const;
    std::string protocol() const;  // "https:"
    std::string hostname() const;  // "" without a host
    std::string host_and_port() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;  // "" or "?query"
    std::string hash() const;    // "" or "#fragment"
};

// nullopt when the text is no absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace kestrova
