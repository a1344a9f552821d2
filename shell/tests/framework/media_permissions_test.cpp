// Which capture requests of the web view the program grants: the microphone and the display,
// for its own pages only; a camera, another origin or a malformed address never.

#include "media_permissions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

// Checks the capture and frame rules as plain functions over text, with no web view running. An
// address passes through origin_of, and allow_media_request weighs the resulting origin against
// the requested devices; allow_frame_document judges a whole address by itself. The tables pair
// inputs with expected answers, and the third test joins the two steps to show that an address
// without a usable origin ends in a refusal.
TEST(MediaPermissions, OriginOfAnAddressIsSchemeAndHostInLowerCase) {
    struct Case {
        const char* uri;
        const char* origin;
    };
    const Case cases[] = {
        {"kestrova-app://localhost/panel.html", "kestrova-app://localhost"},
        {"kestrova-app://localhost", "kestrova-app://localhost"},
        {"KESTROVA-APP://LocalHost/panel.html?x=1#y", "kestrova-app://localhost"},
        {"kestrova-app://localhost?x=1", "kestrova-app://localhost"},
        {"https://kestrova.example:8443/a", "https://kestrova.example:8443"},
        {"kestrova-app://localhost.evil.example/panel.html",
         "kestrova-app://localhost.evil.example"},
        {"kestrova-app://user@localhost/panel.html", ""},
        {"kestrova-app:///panel.html", ""},
        {"about:blank", ""},
        {"", ""},
        {"://localhost/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
}

TEST(MediaPermissions, OnlyOwnPagesGetMicrophoneAndDisplayAndNeverACamera) {
    struct Case {
        const char* origin;
        MediaRequest request;
        bool allowed;
    };
    // The three values are microphone, camera and display, in that order.
    const MediaRequest microphone{true, false, false};
    const MediaRequest display{false, false, true};
    // Sound captured along with the display sets the microphone flag as well, so this pair has to
    // be allowed.
    const MediaRequest display_with_sound{true, false, true};
    const MediaRequest camera{false, true, false};
    const MediaRequest microphone_and_camera{true, true, false};
    const MediaRequest nothing{false, false, false};
    // The origin must match whole: another port, another scheme or a longer host that merely
    // begins with "localhost" is refused. "null" is how browsers write the origin of an opaque
    // document. A request for no device is refused even from the program's own origin.
    const Case cases[] = {
        {"kestrova-app://localhost", microphone, true},
        {"kestrova-app://localhost", display, true},
        {"kestrova-app://localhost", display_with_sound, true},
        {"kestrova-app://localhost", camera, false},
        {"kestrova-app://localhost", microphone_and_camera, false},
        {"kestrova-app://localhost", nothing, false},
        {"https://kestrova.example", microphone, false},
        {"https://kestrova.example", display, false},
        {"http://localhost", display, false},
        {"kestrova-app://localhost:1", display, false},
        {"kestrova-app://localhost.evil.example", display, false},
        {"null", microphone, false},
        {"", display, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allow_media_request(c.origin, c.request), c.allowed)
            << c.origin << " mic=" << c.request.microphone << " camera=" << c.request.camera
            << " display=" << c.request.display;
    }
}

TEST(MediaPermissions, AddressesOfThePagesThemselvesAreJudgedByTheirOrigin) {
    const MediaRequest display{false, false, true};
    EXPECT_TRUE(allow_media_request(origin_of("kestrova-app://localhost/panel.html"), display));
    EXPECT_FALSE(allow_media_request(origin_of("https://www.example.com/panel.html"), display));
    // The user name makes origin_of answer the empty string, and the empty origin gets nothing,
    // although the host after the "@" is the right one.
    EXPECT_FALSE(allow_media_request(origin_of("kestrova-app://x@localhost/panel.html"), display));
}

// Frames hold the program's own pages only: the capture grant cannot tell a frame from the
// page around it.
TEST(MediaPermissions, OnlyOwnPagesAndBlankDocumentsLoadInFrames) {
    // A blob address is judged by the origin inside it, so the same form passes for the program's
    // origin and fails for another. Of the about addresses, blank and srcdoc pass while
    // "about:config" does not, so the scheme alone is not enough. A data address is refused
    // because its content could hold a script, as the one here does.
    const std::pair<const char*, bool> cases[] = {
        {"kestrova-app://localhost/panel.html", true},
        {"KESTROVA-APP://LOCALHOST/__e2e__/foundation.html?x=1", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"blob:kestrova-app://localhost/0f1e2d3c-aaaa-bbbb-cccc-000000000000", true},
        {"http://127.0.0.1:8080/marco.html", false},
        {"https://kestrova.app/ayuda", false},
        {"kestrova-app://localhost.evil.example/panel.html", false},
        {"kestrova-app://otherhost/panel.html", false},
        {"kestrova-app://user@localhost/panel.html", false},
        {"blob:https://evil.example/0f1e2d3c", false},
        {"data:text/html,<script>navigator.mediaDevices.getUserMedia({audio:true})</script>",
         false},
        {"about:config", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [uri, allowed] : cases) EXPECT_EQ(allow_frame_document(uri), allowed) << uri;
}

}  // namespace
}  // namespace fw
