/*
 * Checks the metadata command's reply through a headless app: product texts against fixed values,
 * and the two updater endpoints against the configuration the app was built from.
 */
#include "app/app_metadata.hpp"

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "headless_app.hpp"

namespace kestrova {
namespace {

using nlohmann::json;

TEST(AppMetadata, NameVersionTitleAndTheTwoEndpoints) {
    fw::HeadlessApp app(app_context(), {"kestrova-desktop"});
    auto reply = app.call(dispatch_command, "desktop_get_app_metadata", json::object());
    ASSERT_TRUE(reply && reply->ok);
    const json& metadata = reply->value;
    // The count pins the reply to the six keys read below, so a key added to it fails here.
    EXPECT_EQ(metadata.size(), 6u);
    EXPECT_EQ(metadata["productName"], "Kestrova Desktop");
    EXPECT_EQ(metadata["version"], "0.3.4");
    EXPECT_EQ(metadata["windowTitle"], "Kestrova Desktop v0.3.4");
    EXPECT_EQ(metadata["updaterEnabled"], true);
    const auto& endpoints = app_context().updater.endpoints;
    // ASSERT ends the test here on a wrong count, before the list is indexed.
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(metadata["primaryEndpoint"], endpoints[0]);
    EXPECT_EQ(metadata["fallbackEndpoint"], endpoints[1]);
    for (const auto& endpoint : endpoints) {
        EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
        EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
    }
}

}  // namespace
}  // namespace kestrova
