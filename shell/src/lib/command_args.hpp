#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.hpp"

namespace kestrova {

// Argument decoding shared by every command: one rejection naming the key, the command and
// what was wrong. An argument value that is not an object has no keys.
Outcome<std::string> decode_text(const nlohmann::json& args, std::string_view key,
                                 std::string_view command);
Outcome<std::optional<std::string>> decode_optional_text(const nlohmann::json& args,
                                                         std::string_view key,
                                                         std::string_view command);
// A whole number 0..65535 written without fraction or exponent; missing or null is not given.
Outcome<std::optional<std::uint16_t>> decode_optional_u16(const nlohmann::json& args,
                                                          std::string_view key,
                                                          std::string_view command);

// The raw value of a required key (missing or null rejects), for record decoders.
Outcome<const nlohmann::json*> require_key(const nlohmann::json& args, std::string_view key,
                                           std::string_view command);

// Wraps a record decoder's own failure into the one rejection message.
std::string argument_rejection(std::string_view key, std::string_view command,
                               std::string_view reason);

}  // namespace kestrova
