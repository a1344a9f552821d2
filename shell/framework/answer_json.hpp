#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Answers are built as ordinary JSON values, whose objects keep their keys sorted. Records
// whose answer has a declared key order register it here; when an answer is written, every
// object with exactly those keys is written in that order, any other object sorted.
void register_answer_key_order(std::vector<std::string> keys);

// The same, taking the order of the keys of an object as written in `json_text`.
void register_answer_key_order_of(const std::string& json_text);

// Compact JSON text of an answer, with registered key orders applied. Invalid UTF-8 in a text
// is replaced rather than losing the answer.
std::string dump_answer(const nlohmann::json& value);
// The same, appended to `out`.
void append_answer(const nlohmann::json& value, std::string& out);

// True when `text` is valid UTF-8 and holds no NUL character.
bool is_utf8_without_nul(std::string_view text);

}  // namespace fw
