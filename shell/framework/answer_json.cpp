#include "answer_json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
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

// A text of valid UTF-8 written exactly as the library's serializer writes it (no ASCII-only
// output): the two-character escapes, the six-character escape of the other control
// characters, every other byte as it is. Runs that need nothing, valid multi-byte characters
// included, are copied whole, so a large text (a file's contents) goes out at memory speed.
// False, with `out` as it was, when the text is not valid UTF-8: the library then writes it with
// the bad bytes replaced.
bool append_valid_string(std::string_view text, std::string& out) {
    const std::size_t start = out.size();
    // A large text grows the output once; short ones leave it to grow as it does.
    if (text.size() > 4096) out.reserve(start + text.size() + 2);
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const auto* run = p;
        while (p < end) {
            if (!kStopBytes[*p]) {
                ++p;
            } else if (*p >= 0x80) {
                std::size_t sequence = utf8_sequence(p, end);
                if (sequence == 0) {
                    out.resize(start);
                    return false;
                }
                p += sequence;
            } else {
                break;
            }
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        switch (unsigned char c = *p++) {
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
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out += '"';
    return true;
}

// Writes the answer straight into the output: numbers as the library's serializer writes them
// (its shortest round-trip form for fractions), anything unusual (a text that is not valid
// UTF-8, binary values) by the serializer itself.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}
    void write(const nlohmann::json& value);

  private:
    void text(const std::string& text) {
        if (!append_valid_string(text, out_)) by_serializer(nlohmann::json(text));
    }
    void by_serializer(const nlohmann::json& value) {
        if (!serializer_) {
            serializer_.emplace(nlohmann::detail::output_adapter<char>(out_), ' ',
                                nlohmann::json::error_handler_t::replace);
        }
        serializer_->dump(value, false, false, 0);
    }
    template <class Number>
    void integer(Number number) {
        std::array<char, 24> digits;
        auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
        out_.append(digits.data(), written.ptr);
    }
    void fraction(double number) {
        if (!std::isfinite(number)) {
            out_ += "null";
            return;
        }
        std::array<char, 64> digits;
        char* end =
            nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), number);
        out_.append(digits.data(), end);
    }

    std::string& out_;
    std::optional<Serializer> serializer_;
};

void Writer::write(const nlohmann::json& value) {
    std::string& out = out_;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            return;
        case nlohmann::json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            integer(value.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            integer(value.get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            fraction(value.get<double>());
            return;
        case nlohmann::json::value_t::string:
            text(value.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                write(element);
            }
            out += ']';
            return;
        }
        case nlohmann::json::value_t::object:
            break;
        default:
            by_serializer(value);
            return;
    }
    const auto& members = value.get_ref<const nlohmann::json::object_t&>();
    out += '{';
    bool first = true;
    auto member = [&](const std::string& key, const nlohmann::json& element) {
        if (!first) out += ',';
        first = false;
        text(key);
        out += ':';
        write(element);
    };
    if (const auto* order = members.empty() ? nullptr : declared_order(value)) {
        for (const auto& key : *order) member(key, members.find(key)->second);
    } else {
        for (const auto& [key, element] : members) member(key, element);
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
    if (text.empty()) return true;
    return std::memchr(text.data(), 0, text.size()) == nullptr &&
           simdjson::validate_utf8(text.data(), text.size());
}

std::string dump_answer(const nlohmann::json& value) {
    std::string out;
    append_answer(value, out);
    return out;
}

}  // namespace fw
