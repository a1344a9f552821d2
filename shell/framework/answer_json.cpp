#include "answer_json.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace fw {

namespace {

using KeyOrder = std::pair<const std::vector<std::string>, std::vector<std::string>>;

struct Orders {
    std::mutex mutex;
    // Sorted key list -> declared order.
    std::map<std::vector<std::string>, std::vector<std::string>> by_key_set;
    // The same entries by key count: an object is compared with the few of its size, without
    // listing its keys anew.
    std::map<std::size_t, std::vector<const KeyOrder*>> by_size;
};

Orders& orders() {
    static Orders instance;
    return instance;
}

const std::vector<std::string>* declared_order(const nlohmann::json& object) {
    const auto& members = object.get_ref<const nlohmann::json::object_t&>();  // sorted by key
    auto& o = orders();
    std::lock_guard lock(o.mutex);
    auto candidates = o.by_size.find(members.size());
    if (candidates == o.by_size.end()) return nullptr;
    for (const KeyOrder* entry : candidates->second) {
        if (std::equal(entry->first.begin(), entry->first.end(), members.begin(),
                       [](const std::string& key, const auto& member) { return key == member.first; })) {
            return &entry->second;
        }
    }
    return nullptr;
}

// A key of plain printable ASCII needs no escaping.
bool plain_key(const std::string& key) {
    for (unsigned char c : key) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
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
        if (plain_key(key)) {
            out += '"';
            out += key;
            out += "\":";
        } else {
            scalar(nlohmann::json(key));
            out += ':';
        }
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
    auto [entry, added] = o.by_key_set.insert_or_assign(std::move(sorted), std::move(keys));
    if (added) o.by_size[entry->first.size()].push_back(&*entry);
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
