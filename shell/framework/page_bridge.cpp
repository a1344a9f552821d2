#include "page_bridge.hpp"

#include "answer_json.hpp"

#include <array>
#include <string_view>

#include "plugins.hpp"

namespace fw {

std::optional<PageMessage> parse_page_message(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto id = parsed.find("id");
    auto command = parsed.find("cmd");
    if (id == parsed.end() || !id->is_number_unsigned() || command == parsed.end() ||
        !command->is_string()) {
        return std::nullopt;
    }
    PageMessage message;
    message.id = id->get<std::uint64_t>();
    message.command = command->get<std::string>();
    auto payload = parsed.find("payload");
    message.payload = payload == parsed.end() ? nlohmann::json::object() : *payload;
    return message;
}

std::string reply_script(std::uint64_t id, const CommandReply& reply) {
    auto value = dump_answer(reply.value);
    return "window.__KESTROVA_INTERNALS__&&window.__KESTROVA_INTERNALS__.reply(" +
           std::to_string(id) + "," + (reply.ok ? "true" : "false") + "," + value + ");";
}

std::string bridge_script(const AppContext& context) {
    nlohmann::json metadata{{"name", context.product_name},
                            {"version", context.version},
                            {"identifier", context.identifier},
                            {"windowLabel", context.window.label}};
    return R"JS((() => {
  if (window.__KESTROVA__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
  const pending = new Map();
  let nextId = 1;
  function invoke(command, payload) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject("La conexion con el shell no esta disponible.");
        return;
      }
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({ id, cmd: String(command), payload: payload === undefined ? {} : payload });
      } catch (error) {
        reject(String((error && error.message) || error));
        return;
      }
      pending.set(id, { resolve, reject });
      channel.postMessage(text);
    });
  }
  function reply(id, ok, value) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value); else entry.reject(value);
  }
  Object.defineProperty(window, "__KESTROVA__", {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    configurable: false, enumerable: false, writable: false,
  });
  Object.defineProperty(window, "__KESTROVA_INTERNALS__", {
    value: Object.freeze({ reply, metadata: Object.freeze()JS" +
           metadata.dump() + R"JS() }),
    configurable: false, enumerable: false, writable: false,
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

}  // namespace fw
