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

}  // namespace fw
