#include "answer_json.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace fw {

namespace {

struct Orders {
    std::mutex mutex;
    // Sorted key list -> declared order.
    std::map<std::vector<std::string>, std::vector<std::string>> by_key_set;
    // The key counts that have an order: most objects are skipped without listing their keys.
    std::set<std::size_t> sizes;
};

Orders& orders() {
    static Orders instance;
    return instance;
}

const std::vector<std::string>* declared_order(const nlohmann::json& object) {
    auto& o = orders();
    std::lock_guard lock(o.mutex);
    if (!o.sizes.contains(object.size())) return nullptr;
    std::vector<std::string> keys;
    keys.reserve(object.size());
    for (const auto& item : object.items()) keys.push_back(item.key());  // already sorted
    auto it = o.by_key_set.find(keys);
    return it == o.by_key_set.end() ? nullptr : &it->second;
}

using Serializer = nlohmann::detail::serializer<nlohmann::json>;

// Scalars (and keys) are written by the library's own serializer straight into the output.
class Writer {
  public:
    explicit Writer(std::string& out)
        : out_(out),
          scalars_(nlohmann::detail::output_adapter<char>(out), ' ',
                   nlohmann::json::error_handler_t::replace) {}
    void write(const nlohmann::json& value);

  private:
    void scalar(const nlohmann::json& value) { scalars_.dump(value, false, false, 0); }
    std::string& out_;
    Serializer scalars_;
};

void Writer::write(const nlohmann::json& value) {
    std::string& out = out_;
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write(element);
        }
        out += ']';
        return;
    }
    if (!value.is_object()) {
        scalar(value);
        return;
    }
    out += '{';
    bool first = true;
    auto member = [&](const std::string& key, const nlohmann::json& element) {
        if (!first) out += ',';
        first = false;
        scalar(nlohmann::json(key));
        out += ':';
        write(element);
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
    o.sizes.insert(keys.size());
    o.by_key_set[std::move(sorted)] = std::move(keys);
}

void register_answer_key_order_of(const std::string& json_text) {
    auto parsed = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (!parsed.is_object()) return;
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    register_answer_key_order(std::move(keys));
}

void append_answer(const nlohmann::json& value, std::string& out) { Writer(out).write(value); }

std::string dump_answer(const nlohmann::json& value) {
    std::string out;
    append_answer(value, out);
    return out;
}

}  // namespace fw
