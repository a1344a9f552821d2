// The asset scheme: the program's own host and origin only, a Spanish page with the way back
// for what is missing, cache headers for the compiled-in files, each decompressed once.

#include "asset_protocol.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

// Gives the value of the first header whose name matches exactly, case included. The "(none)"
// result lets a test compare for an absent header and tell it apart from one that is present but
// empty.
std::string header(const AssetAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name) return value;
    }
    return "(none)";
}

TEST(AssetProtocol, OwnFilesAreServedToOwnPagesOnly) {
    // A request that carries no origin at all is still answered, and the answer still names the
    // program's own origin.
    auto answer = answer_asset_request("kestrova-app://localhost/js/core/shell/shell_runtime.js", std::nullopt);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "kestrova-app://localhost");
    EXPECT_EQ(header(answer, "Cache-Control"), "max-age=31536000, immutable");
    // Ends the test on a null body, because the next line dereferences it.
    ASSERT_TRUE(answer.body);
    EXPECT_NE(answer.body->find("invokeShellCommand"), std::string::npos);

    auto page = answer_asset_request("kestrova-app://localhost/panel.html", std::string_view("kestrova-app://localhost"));
    EXPECT_EQ(page.status, 200);
    // Pages have to be revalidated, while the script above may be kept for a year: 365 days of
    // 86400 seconds are 31536000.
    EXPECT_EQ(header(page, "Cache-Control"), "no-cache");
    EXPECT_EQ(answer_asset_request("kestrova-app://localhost/", std::nullopt).status, 200);
}

TEST(AssetProtocol, AnotherHostIsNotServed) {
    // In turn: a different host, a host that merely begins with "localhost" (a prefix comparison
    // would let it through), an empty host, and the right host under another scheme.
    for (const char* uri : {"kestrova-app://otherhost/panel.html", "kestrova-app://localhost.evil/panel.html",
                            "kestrova-app:///panel.html", "otro://localhost/panel.html"}) {
        auto answer = answer_asset_request(uri, std::nullopt);
        EXPECT_EQ(answer.status, 404) << uri;
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "(none)") << uri;
        ASSERT_TRUE(answer.body);
        EXPECT_EQ(answer.body->find("<script"), std::string::npos);
    }
}

TEST(AssetProtocol, AnotherOriginGetsNothing) {
    // The first test gets 200 for this same path, so the origin alone causes the 403.
    auto answer = answer_asset_request("kestrova-app://localhost/js/core/shell/shell_runtime.js",
                                       std::string_view("http://127.0.0.1:8080"));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body->find("invokeShellCommand"), std::string::npos);
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "(none)");
}

TEST(AssetProtocol, AMissingPageIsSpanishWithAWayBack) {
    auto answer = answer_asset_request("kestrova-app://localhost/no-existe.html", std::nullopt);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
    ASSERT_TRUE(answer.body);
    EXPECT_NE(answer.body->find("<html lang=\"es\">"), std::string::npos);
    EXPECT_NE(answer.body->find("Pagina no encontrada"), std::string::npos);
    EXPECT_NE(answer.body->find("<a href=\"kestrova-app://localhost/panel.html\">Volver al panel</a>"),
              std::string::npos);
    EXPECT_EQ(answer.body->find("Not Found"), std::string::npos);
}

TEST(AssetProtocol, PercentEncodedNamesReachTheirFiles) {
    // "%20" decodes to a space, so the file reached is "paso 1.png".
    auto image = answer_asset_request("kestrova-app://localhost/help/paso%201.png", std::nullopt);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/png");
    // "%5F" is an underscore, which makes this the same shell_runtime.js under another spelling.
    EXPECT_EQ(answer_asset_request("kestrova-app://localhost/js/core/shell/shell%5Fruntime.js", std::nullopt).status, 200);
    // Escapes that must not reach a file: "%00" decodes to a NUL byte, "%zz" has no hex digits,
    // and the last "%" has nothing after it.
    for (const char* uri : {"kestrova-app://localhost/help/paso%001.png", "kestrova-app://localhost/help/paso%zz1.png",
                            "kestrova-app://localhost/help/paso 1.png%"}) {
        EXPECT_EQ(answer_asset_request(uri, std::nullopt).status, 404) << uri;
    }
}

TEST(AssetProtocol, EachFileIsDecompressedOnce) {
    auto first = cached_asset("/panel.html");
    auto second = cached_asset("/panel.html");
    ASSERT_TRUE(first);
    // Compares addresses, not contents: a second decompression into an equal copy would fail here.
    // Both results are still held, so the address cannot have been reused.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(cached_asset("/no-existe.html"), nullptr);
}

}  // namespace
}  // namespace fw
