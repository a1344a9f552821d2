// Reading the page's messages: any depth gives a refusal or a message, never a crash; lone
// surrogates arrive as U+FFFD; a message that cannot be read is refused in Spanish. The texts
// that settle the page's promises, and the page's error reports written without secrets.

#include "page_bridge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/logging.hpp"

namespace fw {
namespace {

using nlohmann::json;

// Feeds raw message texts to the page bridge and checks what comes out: a PageMessage with
// command, token and payload, or a refusal text. read() gives both outcomes as one variant, and
// refusal_of() and message_of() unwrap the side a test expects. Much of the code compares the
// bridge's reading with nlohmann's own parser, and page_messages_read_again() shows which messages
// needed a second pass. The later tests cover the way back to the page, the redaction of error
// text and the commands that need no permission.
std::variant<PageMessage, std::string> read(std::string text) { return read_page_message(text); }

// A message that was read after all is recorded as a failure and the test goes on with an empty
// text, so the caller's comparison fails too.
std::string refusal_of(std::string text) {
    auto result = read(std::move(text));
    if (auto* refusal = std::get_if<std::string>(&result)) return *refusal;
    ADD_FAILURE() << "the message was read";
    return {};
}

// Moves the message out of the local variant, which spares a copy of payloads that run to
// megabytes here. A refusal is recorded with its text, and an empty message is returned.
PageMessage message_of(std::string text) {
    auto result = read(std::move(text));
    if (auto* message = std::get_if<PageMessage>(&result)) return std::move(*message);
    ADD_FAILURE() << "refused: " << std::get<std::string>(result);
    return {};
}

TEST(PageBridge, AHundredThousandLevelsAreRefusedNotACrash) {
    const std::size_t levels = 100000;
    // The brackets are balanced, so the text is valid JSON and depth is the sole ground for
    // refusing it. A reader that recursed once per level could exhaust the stack here.
    std::string deep = R"({"token":"t","cmd":"e2e_echo","payload":)" + std::string(levels, '[') +
                       std::string(levels, ']') + "}";
    EXPECT_NE(refusal_of(deep).find("demasiados niveles anidados"), std::string::npos);
    std::string objects = R"({"token":"t","cmd":"e2e_echo","payload":)";
    // The same depth built from objects, since a reader may handle arrays and objects on different
    // paths.
    for (std::size_t i = 0; i < levels; ++i) objects += R"({"a":)";
    objects += "1" + std::string(levels, '}') + "}";
    EXPECT_NE(refusal_of(objects).find("demasiados niveles anidados"), std::string::npos);
}

TEST(PageBridge, NestingUpToTheLimitIsReadAndBracketsInTextsDoNotCount) {
    // The message's own object is the first level, so kMaxMessageDepth - 1 arrays inside it land
    // exactly on the limit. A later test uses kMaxMessageDepth arrays, one level more, and expects
    // a refusal.
    std::string inner =
        std::string(kMaxMessageDepth - 1, '[') + std::string(kMaxMessageDepth - 1, ']');
    auto message = message_of(R"({"token":"t","cmd":"c","payload":)" + inner + "}");
    EXPECT_EQ(message.command, "c");
    EXPECT_EQ(message.token, "t");
    std::string brackets(5000, '[');
    // Far more brackets than the levels around them, all inside a string. The escaped quote
    // followed by another bracket checks that a depth count does not take \" for the end of the
    // text.
    auto text = message_of(R"({"cmd":"c","payload":{"t":")" + brackets + R"(\"["}})");
    EXPECT_EQ(text.payload["t"], brackets + "\"[");
}

TEST(PageBridge, LoneSurrogatesTravelAsReplacementCharacters) {
    // JSON.stringify writes lone halves as escapes; a proper pair stays the emoji.
    auto message = message_of(
        R"({"cmd":"e2e_echo","payload":{"cut":"Caf\ud83d","low":"\ude00x","both":"\ud83d\ude00",)"
        R"("end":"\udbff","swap":"\ude00\ud83d","escaped":"\\ud83d","\ud800key":1}})");
    // EF BF BD is U+FFFD in UTF-8. The high half stands at the end of the string with no low half
    // after it, so it alone is replaced and "Caf" stays.
    EXPECT_EQ(message.payload["cut"], "Caf\xEF\xBF\xBD");
    EXPECT_EQ(message.payload["low"], "\xEF\xBF\xBDx");
    EXPECT_EQ(message.payload["both"], "\xF0\x9F\x98\x80");
    EXPECT_EQ(message.payload["end"], "\xEF\xBF\xBD");
    // Both halves are present but in the wrong order, so they form no pair and each becomes its
    // own U+FFFD.
    EXPECT_EQ(message.payload["swap"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(message.payload["escaped"], "\\ud83d");  // an escaped backslash, not an escape
    // Keys go through the same replacement as values, so the page's original key no longer finds
    // the entry.
    EXPECT_EQ(message.payload["\xEF\xBF\xBDkey"], 1);
}

TEST(PageBridge, UnreadableMessagesAreRefusedInSpanish) {
    EXPECT_EQ(refusal_of("no es json"),
              "El pedido de la pagina no se pudo leer: no es un JSON valido.");
    // The closing brace is missing: a message cut short is refused, not read as far as it goes.
    EXPECT_EQ(refusal_of(R"({"cmd":"a")"),
              "El pedido de la pagina no se pudo leer: no es un JSON valido.");
    EXPECT_EQ(refusal_of("[1,2]"), "El pedido de la pagina no se pudo leer: no es un objeto JSON.");
    EXPECT_EQ(refusal_of(R"({"payload":{}})"),
              "El pedido de la pagina no se pudo leer: falta el nombre del comando.");
    // The byte FF never occurs in UTF-8, so the text is refused as invalid JSON. This differs from
    // a lone surrogate escape, which is plain ASCII in the message and gets replaced.
    EXPECT_EQ(refusal_of("{\"cmd\":\"a\",\"payload\":\"\xff\"}"),
              "El pedido de la pagina no se pudo leer: no es un JSON valido.");
    EXPECT_EQ(refusal_of(""), "El pedido de la pagina no se pudo leer: no es un JSON valido.");
}

// Each message is read as the library's own parser reads it: the same values, the same kinds of
// numbers, the last of repeated keys, whatever path reads it.
TEST(PageBridge, MessagesAreReadAsTheLibraryReadsThem) {
    // The integers sit on the edges of the 64-bit types: 9223372036854775807 is the largest signed
    // value, the next one needs an unsigned, and 18446744073709551615 is the largest unsigned. One
    // step past either end, in the "big" row, the library falls back to a floating-point number.
    const std::vector<std::string> payloads{
        R"({"rows":[{"id":0,"nombre":"Producto 0 ñandú","precio":0.0,"activo":true},null,[],{}]})",
        R"({"n":[0,1,-1,9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808]})",
        R"({"big":[18446744073709551616,123456789012345678901,-9223372036854775809]})",
        R"({"f":[1.5,0.1,1e21,1E-7,-0.0,2.5e+3,5e-324,1.7976931348623157e308]})",
        R"({"a":1,"a":"dos","b":{"c":[1],"c":{"d":null}}})",
        R"({"t":"tab\tquote\"nul\u0000é\u00e9 \ud83d\ude00 \/"})",
        R"([1,2])",
        R"("texto")",
        R"(null)",
    };
    // The kinds of numbers as well, which equality does not tell apart.
    std::function<void(const json&, const json&)> same_kinds = [&](const json& a, const json& b) {
        // An ASSERT leaves just this call of the lambda, so a mismatch stops the descent at that
        // value before children of different shapes are walked.
        ASSERT_EQ(a.type(), b.type()) << a.dump();
        if (!a.is_structured()) return;
        ASSERT_EQ(a.size(), b.size());
        // Walking two iterators together is sound because the sizes were just found equal and the
        // library's objects keep their keys sorted.
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            same_kinds(*left, *right);
        }
    };
    for (const auto& payload : payloads) {
        auto expected = json::parse(payload);
        auto message = message_of(R"({"cmd":"c","payload":)" + payload + "}");
        EXPECT_EQ(message.payload, expected) << payload;
        // The written text tells apart what equality does not: -0.0 equals 0.0 as a number but is
        // written with its sign.
        EXPECT_EQ(message.payload.dump(), expected.dump()) << payload;
        same_kinds(message.payload, expected);
    }
    // An integer written "-0" (no page's JSON writes it so) is the number 0.
    EXPECT_EQ(message_of(R"({"cmd":"c","payload":-0})").payload, json(0));
    // The last command name, token and payload count.
    auto repeated = message_of(
        R"({"cmd":"a","token":"t1","payload":{"x":1},"cmd":"b","token":"t2","payload":{"y":2}})");
    EXPECT_EQ(repeated.command, "b");
    EXPECT_EQ(repeated.token, "t2");
    EXPECT_EQ(repeated.payload, json({{"y", 2}}));
    // The last "cmd" replaces the first even when it is unusable: 7 is no name, and the reader
    // does not fall back to "a".
    EXPECT_EQ(refusal_of(R"({"cmd":"a","cmd":7})"),
              "El pedido de la pagina no se pudo leer: falta el nombre del comando.");
    // A token that is not a string reads as empty and the message still goes through.
    EXPECT_TRUE(message_of(R"({"cmd":"a","token":5})").token.empty());
    // 1e400 is well-formed JSON but beyond the range of a double, and the library's parser rejects
    // it too.
    EXPECT_EQ(refusal_of(R"({"cmd":"a","payload":1e400})"),
              "El pedido de la pagina no se pudo leer: no es un JSON valido.");
    // A complete message followed by anything but white space is refused as a whole.
    EXPECT_EQ(refusal_of(R"({"cmd":"a"} {})"),
              "El pedido de la pagina no se pudo leer: no es un JSON valido.");
}

// A large text travels whole, and so does the message after it: the reader keeps nothing of an
// earlier message.
TEST(PageBridge, LargeTextsAndTheMessagesAfterThem) {
    std::string contents;
    // Grows past 9 MiB in rows full of quotes, backslashes and two-byte letters, so the decoded
    // text differs in length from the message and a plain copy of the bytes would not match.
    for (int i = 0; contents.size() < (std::size_t{9} << 20); ++i) {
        contents += R"({"id":"p)" + std::to_string(i) + R"(","nombre":"ñandú \"x\" \\"},)" + "\n";
    }
    auto message =
        message_of(R"({"cmd":"w","payload":{"contents":)" + json(contents).dump() + "}}");
    ASSERT_TRUE(message.payload.is_object());
    EXPECT_EQ(message.payload["contents"], contents);
    EXPECT_EQ(message_of(R"({"cmd":"x","payload":{"i":1}})").payload, json({{"i", 1}}));
    std::string long_text(1 << 20, 'a');
    // The broken half comes after 1 MiB of plain letters, so the replacement has to work at the
    // far end of a large text as well.
    auto cut = message_of(R"({"cmd":"w","payload":{"t":")" + long_text + R"(\ud83d"}})");
    EXPECT_EQ(cut.payload["t"], long_text + "\xEF\xBF\xBD");
}

// A message the fast reader refuses is read a second time only where its refusal does not
// already give the answer; the answers are those of the library's parser either way.
TEST(PageBridge, RefusalsThatDecideAreNotReadTwice) {
    const std::string not_json = "El pedido de la pagina no se pudo leer: no es un JSON valido.";
    const std::string brackets(kMaxMessageDepth, '[');
    const std::string closers(kMaxMessageDepth, ']');
    // One message with its expected answer and whether reading it should raise the second-pass
    // counter.
    struct Case {
        std::string text;
        std::string answer;  // the command read, or the refusal
        bool read_again;
    };
    const std::vector<Case> cases{
        {"no es json", not_json, false},
        {R"({"cmd":"a")", not_json, false},
        {"", not_json, false},
        {"  \n ", not_json, false},
        {"{\"cmd\":\"a\",\"p\":\"\xff\"}", not_json, false},
        {R"({"cmd":"a","p":tru})", not_json, false},
        {R"({"cmd":"a","p":fals})", not_json, false},
        {"{\"cmd\":\"a\",\"p\":\"a\tb\"}", not_json, false},
        {R"({"cmd":"a","p":[1,]})", not_json, false},
        {R"({"cmd":"a"} x)", not_json, false},
        {R"("abc)", not_json, false},
        {"[1,2]", "El pedido de la pagina no se pudo leer: no es un objeto JSON.", false},
        {R"({"cmd":7,"payload":{}})",
         "El pedido de la pagina no se pudo leer: falta el nombre del comando.", false},
        {R"({"cmd":"c","payload":)" + brackets + closers + "}", "demasiados niveles", false},
        {R"({"cmd":"c","payload":)" + brackets + R"("x\ud83d")" + "}", "demasiados niveles", false},
        // A broken emoji in a long text: the fast reader takes it again once it is U+FFFD.
        {R"({"cmd":"c","payload":{"t":")" + std::string(1 << 20, 'a') + R"(\ud83d"}})", "c", false},
        // What the fast reader does not take, and the library's parser may.
        {"\xEF\xBB\xBF{\"cmd\":\"c\"}", "c", true},
        {R"({"cmd":"c","payload":[18446744073709551616]})", "c", true},
        {R"({"cmd":"c","payload":1e400})", not_json, true},
        {R"({"cmd":"c","payload":"\x"})", not_json, true},
    };
    for (const auto& item : cases) {
        // The counter keeps running across messages, so the test compares the difference around
        // one read, not its absolute value.
        const std::size_t before = page_messages_read_again();
        auto result = read(item.text);
        const std::string answer = std::holds_alternative<PageMessage>(result)
                                       ? std::get<PageMessage>(result).command
                                       : std::get<std::string>(result);
        // Some messages hold a megabyte of text; the first 60 bytes are enough to tell which case
        // failed.
        const std::string shown = item.text.substr(0, 60);
        // The depth cases give a fragment of the refusal, so they are searched for it; the other
        // answers must match whole.
        if (item.answer == "demasiados niveles") {
            EXPECT_NE(answer.find(item.answer), std::string::npos) << shown;
        } else {
            EXPECT_EQ(answer, item.answer) << shown;
        }
        EXPECT_EQ(page_messages_read_again() - before, item.read_again ? 1u : 0u) << shown;
    }
}

TEST(PageBridge, AMissingPayloadIsAnEmptyObject) {
    // A command without arguments is valid, and its handler finds an object to look keys up in,
    // not null.
    auto message = message_of(R"({"cmd":"a"})");
    EXPECT_EQ(message.payload, json::object());
    EXPECT_TRUE(message.token.empty());
}

TEST(PageBridge, RepliesCarryTheirKindAndTheAnswer) {
    // The first character tells the page how to take the rest: 1 is a success in JSON, 0 a failure
    // in JSON, and t a success whose remainder is the text itself, with no quoting.
    EXPECT_EQ(reply_text(CommandReply::success(json{{"a", 1}})), R"(1{"a":1})");
    EXPECT_EQ(reply_text(CommandReply::failure("No se pudo.")), R"(0"No se pudo.")");
    EXPECT_EQ(reply_text(CommandReply::success(nullptr)), "1null");
    // Texts go as they are, unless the engine could not take them whole.
    EXPECT_EQ(reply_text(CommandReply::success("año \"x\"\n\\ 𝄞")), "taño \"x\"\n\\ 𝄞");
    // An empty text is still a bare "t", which keeps it distinct from the null answer "1null".
    EXPECT_EQ(reply_text(CommandReply::success("")), "t");
    EXPECT_EQ(reply_text(CommandReply::success(std::string("a\0b", 3))), R"(1"a\u0000b")");
    // Bytes that are not UTF-8 also take the JSON form, with U+FFFD in place of the bad byte, so
    // the reply still goes out.
    EXPECT_EQ(reply_text(CommandReply::success(std::string("a\xff"))), "1\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(reply_text(CommandReply::failure("año")), R"(0"año")");
}

TEST(PageBridge, TokensAreFreshAndLong) {
    auto a = make_bridge_token();
    auto b = make_bridge_token();
    // The length is fixed at 64 characters, and two tokens made in a row must differ.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
}

TEST(PageBridge, ErrorReportsLeaveSecretsOut) {
    // One text mixes the forms a secret may take: name=value, a name with a colon, a URL's query
    // and fragment, a mail address, a bearer token and a bare key. The limit of 500 is longer than
    // the text, so a secret missing from the result was redacted, not cut off.
    std::string text = redact_page_text(
        "Fallo con token=abc123secreto y password: hunter2 en "
        "https://kestrova.app/cb?id_token=eyJhbGciOi.eyJzdWIi.firma#access_token=zz "
        "de ana.perez@example.com; Bearer ya29.A0ARrdaM-clave; llave "
        "AIzaSyA1b2C3d4E5f6G7h8I9j0KLmnop",
        500);
    for (const char* secret : {"abc123secreto", "hunter2", "eyJhbGciOi", "access_token=zz",
                               "ana.perez", "ya29", "AIzaSyA1b2C3d4E5f6G7h8I9j0KLmnop"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
    EXPECT_NE(text.find("Fallo con token="), std::string::npos) << text;
    // The address stays up to its "?", and the query and the fragment behind it together become
    // one mark.
    EXPECT_NE(text.find("https://kestrova.app/cb?[oculto]"), std::string::npos) << text;
    // Ordinary addresses and names stay readable.
    EXPECT_EQ(redact_page_text(
                  "at kestrova-app://localhost/js/bridges/desktop_ticket_document.js:12:3", 500),
              "at kestrova-app://localhost/js/bridges/desktop_ticket_document.js:12:3");
    // The limit counts the kept text; the three dots come on top, so this result has 13
    // characters.
    EXPECT_EQ(redact_page_text(std::string(100, 'x'), 10), std::string(10, 'x') + "...");
    // The limit is in bytes: "a" takes one and "ñ" two, so a cut at 2 would split the letter and
    // moves back to 1.
    EXPECT_EQ(redact_page_text("añ", 2), "a...");  // never half a character
}

TEST(PageBridge, PageErrorsAreLoggedWithoutSecrets) {
    std::vector<std::string> seen;
    // The observer writes into a local vector and sees log lines from any target, so it keeps
    // those of the page's own target.
    kestrova::logging::set_observer(
        [&](kestrova::logging::Level, std::string_view target, std::string_view message) {
            if (target == "kestrova_desktop_lib::page") seen.emplace_back(message);
        });
    auto reply = log_page_error({{"kind", "rejection"},
                                 {"message", "Error: sin conexion password=hunter2"},
                                 {"source", "kestrova-app://localhost/panel.html?x=1"},
                                 {"stack", "f@kestrova-app://localhost/js/a.js:1:2"}});
    // Removed before the assertions below, because a failed ASSERT returns at once and would leave
    // the logger holding a reference to a vector that is gone.
    kestrova::logging::set_observer(nullptr);
    EXPECT_TRUE(reply.ok);
    ASSERT_EQ(seen.size(), 1u);
    // The kind "rejection" picks the opening sentence, the source follows in parentheses with its
    // query hidden, and the stack starts on a new line.
    EXPECT_EQ(
        seen[0],
        "Promesa rechazada sin atender en la pagina: Error: sin conexion password=[oculto] "
        "(kestrova-app://localhost/panel.html?[oculto])\nf@kestrova-app://localhost/js/a.js:1:2");
}

TEST(PageBridge, TheErrorReportNeedsNoGrant) {
    AppContext context;
    // No value means no objection. The context is freshly made with nothing granted, so the
    // command passes on its name alone.
    EXPECT_EQ(check_framework_permission(context, kPageErrorCommand), std::nullopt);
}

TEST(PageBridge, TakingDownATooltipNeedsNoGrantOtherWindowCommandsDo) {
    AppContext context;
    EXPECT_EQ(check_framework_permission(context, kTooltipDownCommand), std::nullopt);
    // The counterpart with the same empty context: an ordinary window command gets an objection,
    // which shows that the exemption above covers the tooltip command and not window commands in
    // general.
    EXPECT_NE(check_framework_permission(context, "plugin:window|close"), std::nullopt);
}

}  // namespace
}  // namespace fw
