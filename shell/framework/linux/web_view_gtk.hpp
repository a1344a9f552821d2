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

// The program's own dialogs (the page's alert, confirm and prompt; a file chooser) are modal to
// its window whatever the window manager, or with none, where the keyboard follows the pointer:
// while one is open no key reaches the page, and the page's tooltip (a button's title) stays off
// it. `guard_web_view_under_dialogs` sets this up once for the window that holds the web view;
// from then on the page's tooltips also go with a press on the page (the title may change with
// it) and come back with the pointer's next move, when the engine tells again what lies under it.
void guard_web_view_under_dialogs(GtkWidget* window);

// A dialog of the program's opens over the window (`dialog` already shown): it takes the keyboard,
// and the keys and the tooltip stay off the page until the matching `closed`. Either takes the
// web view or the window that holds it; anything else is left alone.
void dialog_opened_over_web_view(GtkWidget* view_or_window, GtkWidget* dialog);
void dialog_closed_over_web_view(GtkWidget* view_or_window);

// An overlay of the page itself (a detail card over the table) opened under a resting pointer:
// the engine keeps the tooltip of the button that opened it until the pointer moves, on top of
// the overlay. This takes that tooltip down now; tooltips come back with the pointer's next move.
void take_down_web_view_tooltip(GtkWidget* view_or_window);

}  // namespace fw
