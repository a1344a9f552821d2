#pragma once

// Small pieces of the Linux web view kept apart so the tests can reach them.

#include <webkit2/webkit2.h>

namespace fw {

// Leaves in the web view's context menu only the editing entries (cut, copy, paste, delete,
// select all, spelling, input methods, emoji); navigation (back, forward, stop, reload),
// opening or downloading links and images, media and inspection go. True when nothing is
// left, so no menu is shown.
bool keep_editing_entries(WebKitContextMenu* menu);

// Makes the process speak Spanish in the texts it does not write itself (the web view's form
// validation, its context menu, GTK's dialogs), whatever the desktop's language. Called before
// GTK starts and before the web view's processes are spawned (they inherit the environment).
void use_spanish_messages();

// A dialog of the program's (a confirm, a file chooser) opens over the window: the web view's
// tooltip (a button's title), shown just then, would stay on top of the dialog and cover its
// buttons. `hide` takes the tooltip away and keeps the view from showing one while the dialog is
// open; `allow` lets it show tooltips again once the dialog has closed. Either takes the web view
// or the window that holds it; anything else is left alone.
void hide_web_view_tooltip(GtkWidget* view_or_window);
void allow_web_view_tooltip(GtkWidget* view_or_window);

// An overlay of the page itself (a detail card over the table) opened under a resting pointer:
// the engine keeps the tooltip of the button that opened it until the pointer moves, on top of
// the overlay. This takes that tooltip down now and lets the view show tooltips again from the
// pointer's next move on (the engine then tells what is under it).
void take_down_web_view_tooltip(GtkWidget* view_or_window);

}  // namespace fw
