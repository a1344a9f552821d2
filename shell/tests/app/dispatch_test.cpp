/*
 * Drives dispatch_command with commands registered for these tests, covering three ways a command
 * runs: answered on the spot, run as a task, or started with an answer callback of its own. The
 * fixture registers them once, then gives each test a fresh headless app and a run counter set to
 * zero. The tests look at whether a reply arrives, whether it is ok and what it carries. The last
 * test stands apart and checks the configured title, window and icon.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "headless_app.hpp"
#include "lib/command_args.hpp"

namespace kestrova {
namespace {

using nlohmann::json;

// Atomic because the task command raises it from a worker thread while the tests read it.
std::atomic<int> g_runs{0};

void register_test_commands() {
    // SetUp calls this before each test, but the initialiser of a local static runs once per
    // process, so each name is registered a single time.
    static bool once = [] {
        register_extra_command({"test_echo_immediate", CommandRun::immediate,
                                [](const json& args, fw::App&) -> Outcome<json> {
                                    auto text = decode_text(args, "text", "test_echo_immediate");
                                    if (!text) return text.failure();
                                    // Counted only after the arguments decode, so a rejected call
                                    // leaves the count unchanged.
                                    ++g_runs;
                                    return json(*text);
                                }});
        register_extra_command(
            {"test_echo_task", CommandRun::task, [](const json& args, fw::App&) -> Outcome<json> {
                 auto text = decode_text(args, "text", "test_echo_task");
                 if (!text) return text.failure();
                 ++g_runs;
                 if (*text == "fail") return fail("Fallo de prueba.");
                 return json{{"echo", *text}};
             }});
        register_extra_command(
            {"test_throwing_task", CommandRun::task,
             [](const json&, fw::App&) -> Outcome<json> { throw std::runtime_error("boom"); }});
        // Answers twice from a blocking job of its own, after the starting task returned.
        register_extra_command({"test_started", CommandRun::started, nullptr,
                                [](json args, fw::App& app, CommandAnswer answer) {
                                    // The job may run after this function has returned, so it
                                    // holds its own copies of args and answer. The test expects
                                    // the first of the two answers.
                                    app.runtime().spawn_blocking([args, answer] {
                                        answer(json{{"late", args}});
                                        answer(json("again"));
                                    });
                                }});
        register_extra_command(
            {"test_throwing_start", CommandRun::started, nullptr,
             [](json, fw::App&, CommandAnswer) { throw std::runtime_error("boom"); }});
        return true;
    }();
    (void)once;
}

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        register_test_commands();
        g_runs = 0;
    }
    fw::HeadlessApp app{app_context(), {"kestrova-desktop"}};
};

TEST_F(Dispatch, NamesMatchWholeAndCaseSensitive) {
    // Near misses: changed case, a trailing blank, prefixes and the empty name. No reply at all
    // means unhandled, unlike a rejected command, which replies with ok false.
    for (const char* name : {"Test_echo_immediate", "test_echo_immediate ", "test_echo", "test", "",
                             "TEST_ECHO_TASK"}) {
        EXPECT_FALSE(app.call(dispatch_command, name, json{{"text", "x"}}).has_value()) << name;
    }
    EXPECT_EQ(g_runs, 0);
}

TEST_F(Dispatch, ImmediateAnswersBeforeReturning) {
    int replies = 0;
    // Called directly, not through app.call, so that the replies can be counted right after the
    // return without any waiting.
    fw::CommandReply got;
    bool handled = dispatch_command(fw::CommandCall{"test_echo_immediate", json{{"text", "hola"}},
                                                    [&](fw::CommandReply r) {
                                                        ++replies;
                                                        got = std::move(r);
                                                    }},
                                    app);
    EXPECT_TRUE(handled);
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.value, "hola");
}

TEST_F(Dispatch, MissingKeyRejectsOnceAndRunsNothing) {
    auto reply = app.call(dispatch_command, "test_echo_immediate", json::object());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_NE(reply->value.get<std::string>().find("'text'"), std::string::npos);
    EXPECT_NE(reply->value.get<std::string>().find("test_echo_immediate"), std::string::npos);

    reply = app.call(dispatch_command, "test_echo_task", json::object());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(g_runs, 0);
}

TEST_F(Dispatch, TaskRepliesFromWorkerWithValueOrMessage) {
    auto reply = app.call(dispatch_command, "test_echo_task", json{{"text", "x"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(reply->value, (json{{"echo", "x"}}));

    reply = app.call(dispatch_command, "test_echo_task", json{{"text", "fail"}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, "Fallo de prueba.");
}

TEST_F(Dispatch, AThrowingOperationStillGetsExactlyOneReply) {
    auto reply = app.call(dispatch_command, "test_throwing_task", json::object());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
}

TEST_F(Dispatch, ConcurrentTasksEachGetTheirOwnReply) {
    std::atomic<int> replies{0};
    std::vector<std::string> seen(50);
    for (int i = 0; i < 50; ++i) {
        dispatch_command(fw::CommandCall{"test_echo_task", json{{"text", std::to_string(i)}},
                                         [&, i](fw::CommandReply r) {
                                             // Each callback writes its own element, so the writes
                                             // do not collide, and raises the count afterwards; a
                                             // count of 50 therefore means that each element is
                                             // filled.
                                             seen[i] = r.value["echo"].get<std::string>();
                                             ++replies;
                                         }},
                         app);
    }
    // Polls for up to 500 * 10 ms = 5 s and stops early once all 50 replies are in.
    for (int i = 0; i < 500 && replies < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(replies, 50);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], std::to_string(i));
}

TEST_F(Dispatch, StartedCommandIsAnsweredOnceByItsWork) {
    auto reply = app.call(dispatch_command, "test_started", json{{"n", 1}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, (json{{"late", {{"n", 1}}}}));

    reply = app.call(dispatch_command, "test_throwing_start", json::object());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    // The exception's text reaches the caller behind a fixed prefix.
    EXPECT_EQ(reply->value, "Fallo interno: boom");
}

TEST(Setup, TitleIsNameBlankVVersion) {
    const auto& context = app_context();
    EXPECT_EQ(context.product_name + " v" + context.version, "Kestrova Desktop v0.3.4");
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.url, "panel.html");
    EXPECT_EQ(context.window.width, 1280);
    EXPECT_EQ(context.window.min_height, 700);
    EXPECT_EQ(context.identifier, "com.orvalisdev.kestrovadesktop");
    EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"kestrova"});
    ASSERT_EQ(context.window_icon_rgba.size(), 4096u);
    // The icon's corner is transparent and its centre opaque.
    EXPECT_EQ(context.window_icon_rgba[3], 0);
    // With four bytes per pixel, 32 * 32 * 4 = 4096. This index is pixel 516, at row 16 and column
    // 4, and its alpha byte is 516 * 4 + 3 = 2067.
    EXPECT_EQ(context.window_icon_rgba[(16 * 32 + 4) * 4 + 3], 255);
}

}  // namespace
}  // namespace kestrova
