/*
 * Decodes command arguments held as JSON and turns each mismatch into a rejection in one shared
 * wording. A lookup treats arguments that are not an object as having no keys, so the decoders see
 * an absent key and never index into the wrong kind of value. The required path goes through the
 * null check first and then the type check, while the optional decoders fold absent and null into
 * an empty optional. Failures come back as an Outcome, not as an exception.
 */
#include "command_args.hpp"

#include <string>

namespace kestrova {

namespace {

// The word goes into the Spanish rejection after "llego". The default covers the signed, unsigned
// and floating kinds, which all read as "numero".
const char* json_type_name(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "booleano";
        case nlohmann::json::value_t::string:
            return "texto";
        case nlohmann::json::value_t::array:
            return "lista";
        case nlohmann::json::value_t::object:
            return "objeto";
        case nlohmann::json::value_t::binary:
            return "binario";
        case nlohmann::json::value_t::discarded:
            return "invalido";
        default:
            return "numero";
    }
}

// nullptr when the key is absent; non-object arguments have no keys.
const nlohmann::json* find_key(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string argument_rejection(std::string_view key, std::string_view command,
                               std::string_view reason) {
    std::string text = "Argumento invalido '";
    text += key;
    text += "' en el comando ";
    text += command;
    text += ": ";
    text += reason;
    return text;
}

// On success the pointer refers into args, with nothing copied, so args must outlive it and stay
// unchanged while it is used.
Outcome<const nlohmann::json*> require_key(const nlohmann::json& args, std::string_view key,
                                           std::string_view command) {
    const nlohmann::json* value = find_key(args, key);
    if (value == nullptr) {
        return fail(argument_rejection(key, command, "falta el valor requerido"));
    }
    if (value->is_null()) {
        return fail(argument_rejection(key, command, "el valor requerido es null"));
    }
    return value;
}

// A rejection from the key check is passed on as it is; only a present, non-null value reaches the
// type check. An empty string is accepted as text.
Outcome<std::string> decode_text(const nlohmann::json& args, std::string_view key,
                                 std::string_view command) {
    auto value = require_key(args, key, command);
    if (!value) {
        return value.failure();
    }
    if (!(*value)->is_string()) {
        return fail(argument_rejection(
            key, command, std::string("se esperaba un texto y llego ") + json_type_name(**value)));
    }
    return (*value)->get<std::string>();
}

// An empty string counts as given and comes back as a value, unlike null or an absent key.
Outcome<std::optional<std::string>> decode_optional_text(const nlohmann::json& args,
                                                         std::string_view key,
                                                         std::string_view command) {
    const nlohmann::json* value = find_key(args, key);
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>{};
    }
    if (!value->is_string()) {
        return fail(argument_rejection(
            key, command, std::string("se esperaba un texto y llego ") + json_type_name(*value)));
    }
    return std::optional<std::string>{value->get<std::string>()};
}

Outcome<std::optional<std::uint16_t>> decode_optional_u16(const nlohmann::json& args,
                                                          std::string_view key,
                                                          std::string_view command) {
    const nlohmann::json* value = find_key(args, key);
    if (value == nullptr || value->is_null()) {
        return std::optional<std::uint16_t>{};
    }
    // The parser keeps integers written without fraction or exponent as integer kinds; 80.0
    // and 8e1 arrive as floats and are refused like any other non-whole value.
    if (value->is_number_unsigned()) {
        // Tested before the signed kind because is_number_integer() is also true for unsigned
        // values. The range is checked at 64 bits, before narrowing: 65536 is refused here, where
        // the cast alone would have made it 0.
        auto number = value->get<std::uint64_t>();
        if (number <= 65535) {
            return std::optional<std::uint16_t>{static_cast<std::uint16_t>(number)};
        }
        return fail(argument_rejection(key, command, "el numero esta fuera de 0 a 65535"));
    }
    if (value->is_number_integer()) {
        // A whole number built in code may be held signed even when it is not negative.
        auto number = value->get<std::int64_t>();
        // A parsed negative number such as -1 arrives here and gets the same range message as one
        // that is too large.
        if (number >= 0 && number <= 65535) {
            return std::optional<std::uint16_t>{static_cast<std::uint16_t>(number)};
        }
        return fail(argument_rejection(key, command, "el numero esta fuera de 0 a 65535"));
    }
    if (value->is_number_float()) {
        return fail(argument_rejection(key, command, "se esperaba un numero entero"));
    }
    // What is left is not a number at all: the string "80" is refused with "llego texto", not
    // converted.
    return fail(argument_rejection(
        key, command,
        std::string("se esperaba un numero entero y llego ") + json_type_name(*value)));
}

}  // namespace kestrova
