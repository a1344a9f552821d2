// The shell's own work for one page message, beside the engine's: reading the message, and
// writing the answer that settles the page's promise, for an immediate call, a 1 MiB echo and a
// piece of a backup as the page cuts it (4 Mi characters of its text). Each "engine" figure is
// what a bare host's handler does with the same text (the engine's string out of the page, and
// the answer's text into it), each "shell" figure that plus the bridge's own reading and writing;
// the echo answers the arguments it was given, as the test host's echo command does, and the
// piece answers null. Both sides are warmed first, then timed in rounds whose order alternates
// (engine first, then shell first), so neither gains from going second on warm caches. Not a
// test; run it by hand:
//
//   build/kestrova_bridge_bench           # 9 rounds
//   build/kestrova_bridge_bench 21        # 21 rounds

#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "page_bridge.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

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

// One piece of a backup written in pieces: the page cuts the backup's JSON text every 4 Mi
// characters (8 MiB of the page's UTF-16) and sends each as one string.
json backup_piece_payload() {
    constexpr std::size_t kPieceCharacters = std::size_t{4} << 20;
    std::string contents;
    std::size_t characters = 0;
    for (int i = 0; characters < kPieceCharacters; ++i) {
        std::string record =
            json{{"id", "p" + std::to_string(i)},
                 {"nombre", "Producto " + std::to_string(i) + " ñandú \"especial\""},
                 {"precio", i * 1.5}}
                .dump() +
            ",\n";
        contents += record;
        characters += record.size() - 1;  // "ñ" is one character, two bytes
    }
    return json{{"writeId", "w1"}, {"contents", std::move(contents)}};
}

JSCContext* engine() {
    static JSCContext* context = jsc_context_new();
    return context;
}

// What a bare host does: the page's text out of the engine, and a text back into it (the same
// text, or a short one).
void engine_call(JSCValue* message, bool echo) {
    char* received = jsc_value_to_string(message);
    JSCValue* answer = jsc_value_new_string(engine(), echo ? received : "1null");
    benchmark::DoNotOptimize(answer);
    g_object_unref(answer);
    g_free(received);
}

// The same, with the shell's reading of the message and writing of its answer in between.
// `echo` answers the arguments; otherwise the answer is null.
void shell_call(JSCValue* message, bool echo) {
    char* received = jsc_value_to_string(message);
    auto read = fw::read_page_message(received, std::strlen(received));
    auto* call = std::get_if<fw::PageMessage>(&read);
    if (call == nullptr) {
        std::fprintf(stderr, "the message was refused: %s\n", std::get<std::string>(read).c_str());
        std::exit(1);
    }
    auto reply = fw::CommandReply::success(echo ? std::move(call->payload) : json(nullptr));
    std::string answer_text = fw::reply_text(reply);
    JSCValue* answer = jsc_value_new_string(engine(), answer_text.c_str());
    benchmark::DoNotOptimize(answer);
    g_object_unref(answer);
    g_free(received);
}

struct Case {
    const char* name;
    std::string text;
    bool echo;
    int calls;  // per timed batch
};

// Microseconds per call over one batch: the processor time of this thread, which other work on
// a shared machine disturbs far less than the clock, and the clock.
struct Timing {
    double processor = 0;
    double clock = 0;
};

double thread_processor_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

Timing time_batch(const std::function<void()>& call, int calls) {
    double processor_start = thread_processor_us();
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    Timing timing;
    timing.clock = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
    timing.processor = (thread_processor_us() - processor_start) / calls;
    return timing;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void run(const Case& item, int rounds) {
    JSCValue* message = jsc_value_new_string(engine(), item.text.c_str());
    std::function<void()> engine_side = [&] { engine_call(message, item.echo); };
    std::function<void()> shell_side = [&] { shell_call(message, item.echo); };
    // Warm: the first calls grow the engine's, the allocator's and the reader's memory.
    for (int i = 0; i < 2; ++i) {
        time_batch(engine_side, item.calls);
        time_batch(shell_side, item.calls);
    }
    std::vector<double> engine_times;
    std::vector<double> shell_times;
    std::vector<double> ratios;
    std::vector<double> clock_ratios;
    for (int round = 0; round < rounds; ++round) {
        Timing engine_time;
        Timing shell_time;
        if (round % 2 == 0) {
            engine_time = time_batch(engine_side, item.calls);
            shell_time = time_batch(shell_side, item.calls);
        } else {
            shell_time = time_batch(shell_side, item.calls);
            engine_time = time_batch(engine_side, item.calls);
        }
        engine_times.push_back(engine_time.processor);
        shell_times.push_back(shell_time.processor);
        ratios.push_back(shell_time.processor / engine_time.processor);
        clock_ratios.push_back(shell_time.clock / engine_time.clock);
    }
    g_object_unref(message);
    std::printf("%-16s %8.2f MiB %11.1f %11.1f %8.2fx %6.2fx-%.2fx %9.2fx\n", item.name,
                static_cast<double>(item.text.size()) / (1 << 20), median(engine_times),
                median(shell_times), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(clock_ratios));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<Case> cases{
        {"immediate call", message_text("e2e_echo", json{{"i", 5}}), true, 20000},
        {"1 MiB echo", message_text("e2e_echo", megabyte_payload()), true, 10},
        {"backup piece", message_text("desktop_append_text_file_write", backup_piece_payload()),
         false, 4},
    };
    std::printf(
        "%d rounds, engine and shell alternately first; processor microseconds per call "
        "(medians)\n",
        rounds);
    std::printf("%-16s %12s %11s %11s %9s %13s %10s\n", "message", "size", "engine", "shell",
                "shell/eng", "(min-max)", "by clock");
    for (const auto& item : cases) run(item, rounds);
    std::printf("Messages read a second time by the library's parser: %zu\n",
                fw::page_messages_read_again());
    return 0;
}
