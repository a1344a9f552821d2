// The shell's own work for one page message, beside the engine's: reading the message, and
// writing the answer that settles the page's promise, for an immediate call, a 1 MiB echo and a
// 16 MiB piece of a file written in pieces. Each "Engine" line is what a bare host's handler does
// with the same text (the engine's string out of the page, and the answer's text into it), each
// "Shell" line that plus the bridge's own reading and writing; the echo answers the arguments it
// was given, as the test host's echo command does, and the piece answers null. Not a test; run it
// by hand:
//
//   build/kestrova_bridge_bench
//   build/kestrova_bridge_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "page_bridge.hpp"

namespace {

using nlohmann::json;

// The message text as the page's bridge writes it.
std::string message_text(const std::string& command, const json& payload) {
    return json{{"token", std::string(64, 'a')}, {"cmd", command}, {"payload", payload}}.dump();
}

// The shell benchmark page's echo: rows of products until the payload passes 1 MiB.
json megabyte_payload() {
    json rows = json::array();
    std::size_t size = 0;
    for (int i = 0; size < 1024 * 1024; ++i) {
        json row{{"id", i},
                 {"nombre", "Producto " + std::to_string(i) + " ñandú"},
                 {"precio", i * 1.5},
                 {"codigo", std::to_string(7790000000000LL + i)},
                 {"activo", i % 2 == 0}};
        size += row.dump().size() + 1;
        rows.push_back(std::move(row));
    }
    return json{{"rows", std::move(rows)}};
}

// A piece of a backup written in pieces: 16 MiB of JSON text, carried as one string.
json backup_piece_payload() {
    std::string contents;
    for (int i = 0; contents.size() < (std::size_t{16} << 20); ++i) {
        contents += json{
            {"id", "p" + std::to_string(i)},
            {"nombre", "Producto " + std::to_string(i) + " ñandú \"especial\""},
            {"precio",
             i * 1.5}}.dump();
        contents += ",\n";
    }
    return json{{"writeId", "w1"}, {"contents", std::move(contents)}};
}

struct Engine {
    JSCContext* context = jsc_context_new();
    ~Engine() { g_object_unref(context); }
};

Engine& engine() {
    static Engine instance;
    return instance;
}

// What a bare host does: the page's text out of the engine, and a text back into it (the same
// text, or a short one).
void EngineOnly(benchmark::State& state, const std::string& text, bool echo) {
    JSCValue* message = jsc_value_new_string(engine().context, text.c_str());
    for (auto _ : state) {
        char* received = jsc_value_to_string(message);
        JSCValue* answer = jsc_value_new_string(engine().context, echo ? received : "1null");
        benchmark::DoNotOptimize(answer);
        g_object_unref(answer);
        g_free(received);
    }
    g_object_unref(message);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same, with the shell's reading of the message and writing of its answer in between.
// `echo` answers the arguments; otherwise the answer is null.
void Shell(benchmark::State& state, const std::string& text, bool echo) {
    JSCValue* message = jsc_value_new_string(engine().context, text.c_str());
    for (auto _ : state) {
        char* received = jsc_value_to_string(message);
        auto read = fw::read_page_message(received, std::strlen(received));
        auto* call = std::get_if<fw::PageMessage>(&read);
        if (call == nullptr) {
            state.SkipWithError("the message was refused");
            g_free(received);
            break;
        }
        auto reply = fw::CommandReply::success(echo ? std::move(call->payload) : json(nullptr));
        std::string answer_text = fw::reply_text(reply);
        JSCValue* answer = jsc_value_new_string(engine().context, answer_text.c_str());
        benchmark::DoNotOptimize(answer);
        g_object_unref(answer);
        g_free(received);
    }
    g_object_unref(message);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& small_message() {
    static const std::string text = message_text("e2e_echo", json{{"i", 5}});
    return text;
}
const std::string& megabyte_message() {
    static const std::string text = message_text("e2e_echo", megabyte_payload());
    return text;
}
const std::string& backup_piece_message() {
    static const std::string text =
        message_text("desktop_append_text_file_write", backup_piece_payload());
    return text;
}

void EngineImmediateCall(benchmark::State& state) { EngineOnly(state, small_message(), true); }
void ShellImmediateCall(benchmark::State& state) { Shell(state, small_message(), true); }
void EngineMegabyteEcho(benchmark::State& state) { EngineOnly(state, megabyte_message(), true); }
void ShellMegabyteEcho(benchmark::State& state) { Shell(state, megabyte_message(), true); }
void EngineBackupPiece(benchmark::State& state) {
    EngineOnly(state, backup_piece_message(), false);
}
void ShellBackupPiece(benchmark::State& state) { Shell(state, backup_piece_message(), false); }

BENCHMARK(EngineImmediateCall);
BENCHMARK(ShellImmediateCall);
BENCHMARK(EngineMegabyteEcho)->Unit(benchmark::kMillisecond);
BENCHMARK(ShellMegabyteEcho)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineBackupPiece)->Unit(benchmark::kMillisecond);
BENCHMARK(ShellBackupPiece)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
