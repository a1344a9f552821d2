#pragma once

// The page's alert, confirm and prompt as the program's own dialogs: titled with the program's
// name, modal to its window, with Spanish buttons, instead of the engine's default ones titled
// with the page's address.

#include <webkit2/webkit2.h>

#include <string>

namespace fw {

// Shows the web view's script dialogs (alert, confirm, prompt) under `title`, over the window
// that holds the view. The page gets the same answers as from the engine's own dialogs:
// confirm true only for "Aceptar", prompt the entry's text, or null when cancelled.
void show_script_dialogs_as_own(WebKitWebView* view, std::string title);

}  // namespace fw
