#include "answer_json.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>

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
        if (std::equal(
                entry->first.begin(), entry->first.end(), members.begin(),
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

// Bytes that end a run copied as it is: the quote, the backslash, control characters and the
// start of a multi-byte sequence (which is checked).
constexpr auto kStopBytes = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;
    stops['"'] = stops['\\'] = true;
    for (int c = 0x80; c < 0x100; ++c) stops[c] = true;
    return stops;
}();

// The length of the valid UTF-8 sequence at p (its lead byte at least 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    auto tail = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return p + i < end && p[i] >= low && p[i] <= high;
    };
    unsigned char lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if (lead == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return tail(1) && tail(2) ? 3 : 0;
    if (lead == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (lead == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
}

// The extra bytes a control character takes escaped: two-character escapes for the usual ones,
// six characters for the others.
constexpr std::size_t escape_growth(unsigned char c) {
    return c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r'
               ? 1
               : 5;
}

// The written length of `text` between its quotes, or nothing when it is not valid UTF-8.
std::optional<std::size_t> written_length(const unsigned char* p, const unsigned char* end) {
    std::size_t length = static_cast<std::size_t>(end - p);
    while (p < end) {
        while (p < end && !kStopBytes[*p]) ++p;
        if (p == end) break;
        if (*p >= 0x80) {
            std::size_t sequence = utf8_sequence(p, end);
            if (sequence == 0) return std::nullopt;
            p += sequence;
        } else {
            length += escape_growth(*p++);
        }
    }
    return length;
}

// A text of valid UTF-8 written exactly as the library's serializer writes it (no ASCII-only
// output): the two-character escapes, the six-character escape of the other control
// characters, every other byte as it is. The text is measured first and the output grown once;
// long runs that need nothing are copied whole, so a large text (a file's contents) goes out at
// memory speed with no second copy made while growing. False, with `out` untouched, when the text
// is not valid UTF-8: the library then writes it with the bad bytes replaced.
bool append_valid_string(const std::string& text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    auto length = written_length(p, end);
    if (!length) return false;
    out.reserve(out.size() + *length + 2);
    out += '"';
    while (p < end) {
        const auto* run = p;
        while (p < end && !kStopBytes[*p]) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        unsigned char c = *p;
        if (c >= 0x80) {
            std::size_t sequence = utf8_sequence(p, end);
            out.append(reinterpret_cast<const char*>(p), sequence);
            p += sequence;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
        ++p;
    }
    out += '"';
    return true;
}

// Scalars (and keys) are written by the library's own serializer straight into the output.
class Writer {
  public:
    explicit Writer(std::string& out)
        : out_(out),
          scalars_(nlohmann::detail::output_adapter<char>(out), ' ',
                   nlohmann::json::error_handler_t::replace) {}
    void write(const nlohmann::json& value);

  private:
    void scalar(const nlohmann::json& value) {
        if (value.is_string() && append_valid_string(value.get_ref<const std::string&>(), out_))
            return;
        scalars_.dump(value, false, false, 0);
    }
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

bool is_utf8_without_nul(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (*p == 0) return false;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t sequence = utf8_sequence(p, end);
        if (sequence == 0) return false;
        p += sequence;
    }
    return true;
}

std::string dump_answer(const nlohmann::json& value) {
    std::string out;
    append_answer(value, out);
    return out;
}

}  // namespace fw
