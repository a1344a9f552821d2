#pragma once

// The web engine's side of remote assistance on Linux: peer connections, capture devices and
// the answers to the engine's permission requests (the rule itself is media_permissions.hpp).

#include <webkit2/webkit2.h>

namespace fw {

// Turns on peer connections, media streams and screen capture in the web view's settings.
void enable_assistance_media(WebKitSettings* settings);

// Handler of the web view's "permission-request" signal: grants the microphone and display
// capture to the program's own pages, denies every other request. Always answers (TRUE).
gboolean answer_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);

// Handler of the web view's "decide-policy" signal: a frame's document that is not one of the
// program's own pages is refused when it arrives, so it never loads. Leaves every other
// decision (the window's own page, new windows) to the engine and the opener.
gboolean refuse_foreign_frames(WebKitWebView* view, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer);

}  // namespace fw
