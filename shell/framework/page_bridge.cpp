#include "page_bridge.hpp"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string_view>

#include "answer_json.hpp"
#include "lib/logging.hpp"
#include "plugins.hpp"

namespace fw {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of the four hex digits at p, or -1.
long code_unit_at(const char* p, const char* end) {
    if (end - p < 4) return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_digit(p[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// One pass over the text: nesting depth outside strings, and lone surrogate escapes inside them
// rewritten as \ufffd. False when the text nests deeper than the limit.
bool prepare_message_text(char* text, std::size_t size) {
    char* p = text;
    char* const end = text + size;
    std::size_t depth = 0;
    while (p < end) {
        // Outside strings.
        while (p < end && *p != '"') {
            char c = *p++;
            if (c == '{' || c == '[') {
                if (++depth > kMaxMessageDepth) return false;
            } else if ((c == '}' || c == ']') && depth > 0) {
                --depth;
            }
        }
        if (p == end) break;
        ++p;  // the opening quote
        // Inside a string, up to its closing quote.
        while (p < end) {
            char c = *p;
            if (c == '"') {
                ++p;
                break;
            }
            if (c != '\\') {
                ++p;
                continue;
            }
            if (end - p < 2) {
                p = end;
                break;
            }
            if (p[1] != 'u') {
                p += 2;
                continue;
            }
            long unit = code_unit_at(p + 2, end);
            if (unit < 0xD800 ||
                unit > 0xDFFF) {  // not a surrogate, or not hex (the parser refuses it)
                p += 2;
                continue;
            }
            if (unit <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
                long next = code_unit_at(p + 8, end);
                if (next >= 0xDC00 && next <= 0xDFFF) {  // a proper pair
                    p += 12;
                    continue;
                }
            }
            std::memcpy(p + 2, "fffd", 4);  // a lone half travels as U+FFFD
            p += 6;
        }
    }
    return true;
}

// The JSON value of a parsed element. Objects keep the last of repeated keys and non-negative
// integers are unsigned, as the library's own parser gives them. The parser has bounded the
// nesting, so the recursion is bounded too.
nlohmann::json json_of(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::OBJECT: {
            nlohmann::json value = nlohmann::json::object();
            auto& members = value.get_ref<nlohmann::json::object_t&>();
            simdjson::dom::object object = element.get_object().value_unsafe();
            for (auto field : object) {
                members.insert_or_assign(std::string(field.key), json_of(field.value));
            }
            return value;
        }
        case Type::ARRAY: {
            nlohmann::json value = nlohmann::json::array();
            auto& items = value.get_ref<nlohmann::json::array_t&>();
            simdjson::dom::array array = element.get_array().value_unsafe();
            items.reserve(array.size());
            for (auto item : array) items.push_back(json_of(item));
            return value;
        }
        case Type::STRING:
            return std::string(element.get_string().value_unsafe());
        case Type::INT64: {
            std::int64_t number = element.get_int64().value_unsafe();
            if (number >= 0) return static_cast<std::uint64_t>(number);
            return number;
        }
        case Type::UINT64:
            return element.get_uint64().value_unsafe();
        case Type::DOUBLE:
            return element.get_double().value_unsafe();
        case Type::BOOL:
            return element.get_bool().value_unsafe();
        case Type::NULL_VALUE:
            break;
    }
    return nullptr;
}

// The fast parser and the padded copy of the text it reads, kept between messages on the thread
// that reads them so that their memory serves the next message too; after a message larger than
// the export's pieces, or when told that large messages have stopped, they start small again.
class MessageParser {
  public:
    MessageParser() { start_small(); }

    // The message's text parsed, or the parser's refusal.
    simdjson::simdjson_result<simdjson::dom::element> parse(const char* text, std::size_t size) {
        if (!usable_) return simdjson::MEMALLOC;
        if (copy_capacity_ < size + simdjson::SIMDJSON_PADDING) {
            copy_capacity_ = size + simdjson::SIMDJSON_PADDING;
            copy_ = std::make_unique_for_overwrite<char[]>(copy_capacity_);
        }
        std::memcpy(copy_.get(), text, size);
        std::memset(copy_.get() + size, 0, simdjson::SIMDJSON_PADDING);
        return parser_.parse(copy_.get(), size, false);
    }

    void finish(std::size_t size) {
        if (size > kKeptBytes) start_small();
    }

    // The parser needs about 13 bytes for each byte of the largest message it has read.
    void start_small() {
        parser_ = simdjson::dom::parser{};
        // The nesting limit holds for every later message: the parser keeps it as it grows.
        usable_ = parser_.allocate(kStartBytes, kMaxMessageDepth) == simdjson::SUCCESS;
        copy_.reset();
        copy_capacity_ = 0;
    }

  private:
    static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
    static constexpr std::size_t kStartBytes = std::size_t{64} << 10;

    simdjson::dom::parser parser_;
    bool usable_ = false;
    std::unique_ptr<char[]> copy_;
    std::size_t copy_capacity_ = 0;
};

MessageParser& kept_parser() {
    thread_local MessageParser parser;
    return parser;
}

thread_local std::size_t messages_read_again = 0;

const char* const kNotJson = "El pedido de la pagina no se pudo leer: no es un JSON valido.";
const char* const kNotObject = "El pedido de la pagina no se pudo leer: no es un objeto JSON.";
const char* const kNoCommand =
    "El pedido de la pagina no se pudo leer: falta el nombre del comando.";

std::string too_deep_refusal() {
    return std::string("El pedido de la pagina tiene demasiados niveles anidados (mas de ") +
           std::to_string(kMaxMessageDepth) + ") y no se proceso.";
}

// The message read by the fast parser, the refusal of a message it read whole (valid JSON that
// is not a call), or the parser's own refusal of the text: the nesting limit, a lone surrogate
// half, invalid JSON, a number it does not take (integers past 64 bits).
using FastRead = std::variant<PageMessage, std::string, simdjson::error_code>;

FastRead read_fast(const char* text, std::size_t size) {
    MessageParser& reader = kept_parser();
    struct Finish {
        MessageParser& reader;
        std::size_t size;
        ~Finish() { reader.finish(size); }
    } finish{reader, size};
    auto parsed = reader.parse(text, size);
    if (parsed.error() != simdjson::SUCCESS) return parsed.error();
    simdjson::dom::element root = parsed.value_unsafe();
    simdjson::dom::object fields;
    if (root.get_object().get(fields) != simdjson::SUCCESS) return std::string(kNotObject);
    PageMessage message;
    std::optional<simdjson::dom::element> command;
    std::optional<simdjson::dom::element> token;
    std::optional<simdjson::dom::element> payload;
    // The last of repeated keys counts, as for any object the page sends.
    for (auto field : fields) {
        if (field.key == "cmd") command = field.value;
        if (field.key == "token") token = field.value;
        if (field.key == "payload") payload = field.value;
    }
    std::string_view name;
    if (!command || command->get_string().get(name) != simdjson::SUCCESS) {
        return std::string(kNoCommand);
    }
    message.command = std::string(name);
    std::string_view secret;
    if (token && token->get_string().get(secret) == simdjson::SUCCESS) {
        message.token = std::string(secret);
    }
    message.payload = payload ? json_of(*payload) : nlohmann::json::object();
    return message;
}

std::variant<PageMessage, std::string> settled(FastRead read) {
    if (auto* message = std::get_if<PageMessage>(&read)) return std::move(*message);
    return std::move(std::get<std::string>(read));
}

bool starts_with_byte_order_mark(const char* text, std::size_t size) {
    return size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0;
}

// Refusals of the fast parser that the library's parser gives too, so the text is not read
// again: bytes that are not UTF-8, an unclosed string, an unescaped control character, a broken
// true/false/null, no value at all, and a broken structure (unless the text opens with a
// byte-order mark, which the library skips). A number it does not take may still be read.
bool refused_by_both(simdjson::error_code error, const char* text, std::size_t size) {
    switch (error) {
        case simdjson::UTF8_ERROR:
        case simdjson::UNCLOSED_STRING:
        case simdjson::UNESCAPED_CHARS:
        case simdjson::T_ATOM_ERROR:
        case simdjson::F_ATOM_ERROR:
        case simdjson::N_ATOM_ERROR:
        case simdjson::EMPTY:
            return true;
        case simdjson::TAPE_ERROR:
            return !starts_with_byte_order_mark(text, size);
        default:
            return false;
    }
}

}  // namespace

void release_message_reader() { kept_parser().start_small(); }

std::size_t page_messages_read_again() { return messages_read_again; }

std::variant<PageMessage, std::string> read_page_message(char* text, std::size_t size) {
    // Nearly every message is read in one pass of a parser that takes gigabytes a second (a
    // piece of a file written in pieces is megabytes of text); what it refuses is settled by the
    // checks below, and by the library's parser only where its refusal does not decide.
    auto fast = read_fast(text, size);
    auto* error = std::get_if<simdjson::error_code>(&fast);
    if (error == nullptr) return settled(std::move(fast));
    // The parser's nesting is counted as the checks count it.
    if (*error == simdjson::DEPTH_ERROR) return too_deep_refusal();
    if (!prepare_message_text(text, size)) return too_deep_refusal();
    if (refused_by_both(*error, text, size)) return std::string(kNotJson);
    if (*error == simdjson::STRING_ERROR) {
        // Most often a lone surrogate half, now U+FFFD: the fast parser takes the text again.
        auto again = read_fast(text, size);
        if (!std::holds_alternative<simdjson::error_code>(again)) return settled(std::move(again));
    }
    ++messages_read_again;
    auto parsed = nlohmann::json::parse(text, text + size, nullptr, false);
    if (parsed.is_discarded()) return std::string(kNotJson);
    if (!parsed.is_object()) return std::string(kNotObject);
    auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string()) return std::string(kNoCommand);
    PageMessage message;
    message.command = std::move(command->get_ref<std::string&>());
    if (auto token = parsed.find("token"); token != parsed.end() && token->is_string()) {
        message.token = std::move(token->get_ref<std::string&>());
    }
    auto payload = parsed.find("payload");
    // Moved, not copied: a large payload is parsed once and never duplicated.
    message.payload = payload == parsed.end() ? nlohmann::json::object() : std::move(*payload);
    return message;
}

std::string reply_text(const CommandReply& reply) {
    // A text answer goes as it is: a file's contents need neither escaping here nor a JSON
    // parse in the page. Not a text the engine could not take whole (bad UTF-8 is replaced by
    // the JSON writer, a NUL would end the engine's string).
    if (reply.ok && reply.value.is_string()) {
        const auto& text = reply.value.get_ref<const std::string&>();
        if (is_utf8_without_nul(text)) {
            std::string out;
            out.reserve(text.size() + 1);
            out += 't';
            out += text;
            return out;
        }
    }
    std::string out(1, reply.ok ? '1' : '0');
    append_answer(reply.value, out);
    return out;
}

std::string make_bridge_token() {
    std::random_device random;
    std::string token;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        auto word = static_cast<std::uint32_t>(random());
        for (int j = 0; j < 8; ++j) {
            token += kHex[word & 0xF];
            word >>= 4;
        }
    }
    return token;
}

std::string bridge_script(const AppContext& context, const std::string& token) {
    nlohmann::json metadata{{"name", context.product_name},
                            {"version", context.version},
                            {"identifier", context.identifier},
                            {"windowLabel", context.window.label}};
    // Only a document of the program's own origin gets the token; the shell refuses any call
    // without it, so a page or frame from elsewhere cannot run a command.
    return R"JS((() => {
  if (window.__KESTROVA__) return;
  const own = location.origin === )JS" +
           nlohmann::json(kPageOrigin).dump() + R"JS(;
  // The channel is looked up on each call: the shell takes it away while a page from elsewhere
  // is shown, and a page of ours shown again from the back-forward cache finds the new one.
  const channel = () => {
    const handlers = own && window.webkit ? window.webkit.messageHandlers : null;
    return handlers && handlers.kestrova ? handlers.kestrova : null;
  };
  // The shell gives a page of ours its channel back only once it learns which page is shown,
  // a moment after the page itself may already call (a page back from the back-forward cache
  // calls in its pageshow). Calls made meanwhile wait for it, in their order, for a while.
  const channelWaitMs = 3000;
  // Kept from before any page script runs, which may replace the globals.
  const later = window.setTimeout.bind(window);
  const clock = Date.now.bind(Date);
  let waiting = null;
  const laterChannel = () => {
    if (waiting) return waiting;
    const started = clock();
    waiting = new Promise((resolve) => {
      const look = () => {
        const found = channel();
        if (found || clock() - started >= channelWaitMs) {
          waiting = null;
          resolve(found);
          return;
        }
        later(look, 10);
      };
      later(look, 10);
    });
    return waiting;
  };
  const token = own ? )JS" +
           nlohmann::json(token).dump() + R"JS( : "";
  const unavailable = "La conexion con el shell no esta disponible.";
  function settle(answer) {
    if (typeof answer !== "string" || answer.length === 0) {
      throw "El shell dio una respuesta que no se pudo leer.";
    }
    if (answer.charCodeAt(0) === 116) return answer.slice(1);  // "t": a text, as it is
    let value;
    try {
      value = JSON.parse(answer.slice(1));
    } catch (error) {
      throw "El shell dio una respuesta que no se pudo leer.";
    }
    if (answer.charCodeAt(0) === 49) return value;
    throw value;
  }
  function send(found, text) {
    if (!found) return Promise.reject(unavailable);
    let sent;
    try {
      sent = found.postMessage(text);
    } catch (error) {
      return Promise.reject(unavailable);
    }
    return Promise.resolve(sent).then(settle, () => Promise.reject(unavailable));
  }
  function invoke(command, payload) {
    if (!own) return Promise.reject(unavailable);
    let text;
    try {
      text = JSON.stringify({ token, cmd: String(command), payload: payload === undefined ? {} : payload });
    } catch (error) {
      return Promise.reject("No se pudo enviar el pedido al shell: los datos no se pueden pasar a JSON (referencias circulares, demasiados niveles o valores no admitidos).");
    }
    // Sent at once while the channel is there and no earlier call still waits for it.
    const now = waiting ? null : channel();
    if (now) return send(now, text);
    return laterChannel().then((found) => send(found, text));
  }
  Object.defineProperty(window, "__KESTROVA__", {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    configurable: false, enumerable: false, writable: false,
  });
  Object.defineProperty(window, "__KESTROVA_INTERNALS__", {
    value: Object.freeze({ metadata: Object.freeze()JS" +
           metadata.dump() + R"JS() }),
    configurable: false, enumerable: false, writable: false,
  });
  if (!own) return;
  // Uncaught errors and unhandled rejections go to the program's log (the shell takes secrets
  // out); a page in a loop of errors sends only the first ones.
  let reports = 0;
  const asText = (value) => {
    try {
      if (value instanceof Error) return String(value.name) + ": " + String(value.message);
      if (value !== null && typeof value === "object") return JSON.stringify(value);
      return String(value);
    } catch (error) {
      return "(valor sin texto)";
    }
  };
  const stackOf = (value) => {
    try {
      return value && typeof value.stack === "string" ? value.stack : "";
    } catch (error) {
      return "";
    }
  };
  const report = (payload) => {
    if (reports >= 20) return;
    reports += 1;
    invoke(")JS" +
           std::string(kPageErrorCommand) +
           R"JS(", payload).catch(() => {});
  };
  window.addEventListener("error", (event) => {
    report({
      kind: "error",
      message: asText(event.error !== undefined && event.error !== null ? event.error : event.message),
      source: String(event.filename || ""),
      line: Number(event.lineno) || 0,
      column: Number(event.colno) || 0,
      stack: stackOf(event.error),
    });
  });
  window.addEventListener("unhandledrejection", (event) => {
    report({ kind: "rejection", message: asText(event.reason), source: String(location.href), line: 0, column: 0, stack: stackOf(event.reason) });
  });
})();)JS";
}

std::string dialog_page_script() {
    return R"JS((() => {
  const invoke = window.__KESTROVA__ && window.__KESTROVA__.core.invoke;
  if (typeof invoke !== "function") return;
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: message === undefined ? "" : String(message) }).catch(() => {});
  };
})();)JS";
}

bool is_framework_command(const std::string& command) { return command.rfind("plugin:", 0) == 0; }

namespace {

// plugin:dialog|message -> the permissions that allow it.
struct Allowance {
    std::string_view command;
    std::array<std::string_view, 2> permissions;
};
constexpr std::array<Allowance, 1> kAllowances{{
    {"plugin:dialog|message", {"dialog:allow-message", "dialog:default"}},
}};

}  // namespace

std::optional<std::string> check_framework_permission(const AppContext& context,
                                                      const std::string& command) {
    if (!is_framework_command(command)) return std::nullopt;
    // The opener's own link script: without it a cancelled link click would open nothing. The
    // command opens only web, mail and phone links (open_page_link), so it needs no grant.
    if (command == kOpenerLinkCommand) return std::nullopt;
    // The bridge's own error reports only write to the log.
    if (command == kPageErrorCommand) return std::nullopt;
    if (command == kTooltipDownCommand) return std::nullopt;
    for (const auto& allowance : kAllowances) {
        if (allowance.command != command) continue;
        for (const auto& entry : context.permissions) {
            if (entry.window != context.window.label) continue;
            for (auto permission : allowance.permissions) {
                if (entry.permission == permission) return std::nullopt;
            }
        }
    }
    return command + " not allowed on window " + context.window.label;
}

std::string redact_page_text(std::string_view input, std::size_t limit) {
    // Bounded first, so the patterns below run over a short text.
    std::string text(input.substr(0, std::min(input.size(), limit * 2)));
    static const std::regex kAddressTail(
        R"(([A-Za-z][A-Za-z0-9+.\-]*:\/\/[^\s?#"'<>]*)[?#][^\s"'<>)]*)");
    static const std::regex kJwt(R"(eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+(\.[A-Za-z0-9_\-]+)?)");
    static const std::regex kBearer(R"((bearer\s+)[^\s"',;]+)", std::regex::icase);
    static const std::regex kNamed(
        R"(((access_?token|id_?token|refresh_?token|token|password|passwd|contrase(n|ñ)a|clave|pin|secret|api_?key|authorization|code|session)["']?\s*[:=]\s*["']?)[^\s"'&,;}]+)",
        std::regex::icase);
    static const std::regex kMail(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
    static const std::regex kOpaque(
        R"((?=[A-Za-z0-9_\-+=]*[0-9])(?=[A-Za-z0-9_\-+=]*[A-Za-z])[A-Za-z0-9_\-+=]{24,})");
    text = std::regex_replace(text, kAddressTail, "$1?[oculto]");
    text = std::regex_replace(text, kJwt, "[oculto]");
    text = std::regex_replace(text, kBearer, "$1[oculto]");
    text = std::regex_replace(text, kNamed, "$1[oculto]");
    text = std::regex_replace(text, kMail, "[correo]");
    text = std::regex_replace(text, kOpaque, "[oculto]");
    if (text.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "...";
    }
    return text;
}

CommandReply log_page_error(const nlohmann::json& payload) {
    auto field = [&](const char* key) -> std::string {
        if (!payload.is_object()) return {};
        auto found = payload.find(key);
        return found != payload.end() && found->is_string() ? found->get<std::string>()
                                                            : std::string();
    };
    auto number = [&](const char* key) -> long long {
        if (!payload.is_object()) return 0;
        auto found = payload.find(key);
        return found != payload.end() && found->is_number() ? found->get<long long>() : 0;
    };
    std::string text = field("kind") == "rejection" ? "Promesa rechazada sin atender en la pagina: "
                                                    : "Error no capturado en la pagina: ";
    text += redact_page_text(field("message"), 500);
    if (auto source = redact_page_text(field("source"), 300); !source.empty()) {
        text += " (" + source;
        if (auto line = number("line"); line > 0) {
            text += ":" + std::to_string(line) + ":" + std::to_string(number("column"));
        }
        text += ")";
    }
    if (auto stack = redact_page_text(field("stack"), 2000); !stack.empty()) {
        text += "\n" + stack;
    }
    kestrova::logging::error("kestrova_desktop_lib::page", text);
    return CommandReply::success(nullptr);
}

}  // namespace fw
