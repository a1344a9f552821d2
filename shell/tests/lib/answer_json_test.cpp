#include "answer_json.hpp"

#include <gtest/gtest.h>

#include "app/app_metadata.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "headless_app.hpp"

namespace fw {
namespace {

using nlohmann::json;

TEST(AnswerJson, RegisteredKeySetsKeepTheirOrderAtAnyDepthOthersAreSorted) {
    register_answer_key_order({"zeta", "alpha", "mid"});
    json answer = {{"list", json::array({json{{"mid", 1}, {"alpha", 2}, {"zeta", 3}}, 4})},
                   {"b", json{{"zeta", nullptr}, {"alpha", "x"}, {"mid", 1.5}}},
                   {"a", json{{"zeta", 1}, {"alpha", 2}}}};
    EXPECT_EQ(dump_answer(answer),
              R"({"a":{"alpha":2,"zeta":1},"b":{"zeta":null,"alpha":"x","mid":1.5},)"
              R"("list":[{"zeta":3,"alpha":2,"mid":1},4]})");
}

TEST(AnswerJson, ScalarsAndInvalidUtf8) {
    EXPECT_EQ(dump_answer(nullptr), "null");
    EXPECT_EQ(dump_answer("año"), "\"año\"");
    EXPECT_EQ(dump_answer(json::object()), "{}");
    EXPECT_EQ(dump_answer(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(AnswerJson, OrderOfAWrittenRecord) {
    register_answer_key_order_of(R"({"second":1,"first":2})");
    EXPECT_EQ(dump_answer(json{{"first", 1}, {"second", 2}}), R"({"second":2,"first":1})");
}

TEST(AnswerJson, CommandAnswersKeepTheirDeclaredOrder) {
    (void)kestrova::command_table();  // the modules register their records' orders
    HeadlessApp app(kestrova::app_context(), {"kestrova-desktop"});
    auto text = dump_answer(kestrova::app_metadata(app.context()));
    EXPECT_EQ(text.find(R"({"productName":"Kestrova Desktop","version":"0.3.4",)"
                        R"("windowTitle":"Kestrova Desktop v0.3.4","updaterEnabled":true,)"
                        R"("primaryEndpoint":)"),
              0u)
        << text;
}

}  // namespace
}  // namespace fw
