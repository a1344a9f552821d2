#include "answer_json.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace fw {

namespace {

struct Orders {
    std::mutex mutex;
    // Sorted key list -> declared order.
    std::map<std::vector<std::string>, std::vector<std::string>> by_key_set;
};

Orders& orders() {
    static Orders instance;
    return instance;
}

const std::vector<std::string>* declared_order(const nlohmann::json& object) {
    std::vector<std::string> keys;
    keys.reserve(object.size());
    for (const auto& item : object.items()) keys.push_back(item.key());  // already sorted
    auto& o = orders();
    std::lock_guard lock(o.mutex);
    auto it = o.by_key_set.find(keys);
    return it == o.by_key_set.end() ? nullptr : &it->second;
}

std::string dump_scalar(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write(const nlohmann::json& value, std::string& out) {
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write(element, out);
        }
        out += ']';
        return;
    }
    if (!value.is_object()) {
        out += dump_scalar(value);
        return;
    }
    out += '{';
    bool first = true;
    auto member = [&](const std::string& key, const nlohmann::json& element) {
        if (!first) out += ',';
        first = false;
        out += dump_scalar(nlohmann::json(key));
        out += ':';
        write(element, out);
    };
    if (const auto* order = value.empty() ? nullptr : declared_order(value)) {
        for (const auto& key : *order) member(key, value.at(key));
    } else {
        for (const auto& item : value.items()) member(item.key(), item.value());
    }
    out += '}';
}

}  // namespace

void register_answer_key_order(std::vector<std::string> keys) {
    auto sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    auto& o = orders();
    std::lock_guard lock(o.mutex);
    o.by_key_set[std::move(sorted)] = std::move(keys);
}

void register_answer_key_order_of(const std::string& json_text) {
    auto parsed = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (!parsed.is_object()) return;
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    register_answer_key_order(std::move(keys));
}

std::string dump_answer(const nlohmann::json& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace fw
