#include "web_view_gtk.hpp"

#include <cstdlib>
#include <string_view>

namespace fw {

namespace {

bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        default:
            return false;
    }
}

bool is_c_locale(const char* value) {
    if (value == nullptr || *value == '\0') return true;
    std::string_view name(value);
    return name == "C" || name == "POSIX";
}

}  // namespace

bool keep_editing_entries(WebKitContextMenu* menu) {
    // Entries first, then the separators that no longer separate anything.
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        if (webkit_context_menu_item_is_separator(item)) continue;
        if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    bool previous_was_separator = true;  // none at the top
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && previous_was_separator) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        previous_was_separator = separator;
        ++i;
    }
    if (guint n = webkit_context_menu_get_n_items(menu); n > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
        if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
    }
    return webkit_context_menu_get_n_items(menu) == 0;
}

void use_spanish_messages() {
    // GNU gettext takes the language list from LANGUAGE first...
    ::setenv("LANGUAGE", "es_AR:es", 1);
    // ...except under the plain C locale, which it never translates: the messages category then
    // moves to C.UTF-8 (with LC_ALL=C set, every category does, which only widens the
    // character set to UTF-8).
    const char* all = std::getenv("LC_ALL");
    if (all != nullptr && *all != '\0') {
        if (is_c_locale(all)) ::setenv("LC_ALL", "C.UTF-8", 1);
        return;
    }
    const char* messages = std::getenv("LC_MESSAGES");
    if (messages == nullptr || *messages == '\0') messages = std::getenv("LANG");
    if (is_c_locale(messages)) ::setenv("LC_MESSAGES", "C.UTF-8", 1);
}

namespace {

GtkWidget* web_view_in(GtkWidget* widget) {
    if (widget != nullptr && GTK_IS_WINDOW(widget)) widget = gtk_bin_get_child(GTK_BIN(widget));
    return widget != nullptr && WEBKIT_IS_WEB_VIEW(widget) ? widget : nullptr;
}

constexpr const char* kGuardKey = "kestrova-dialog-guard";

// What the window holding the web view keeps from the page: keys while a dialog of the program's
// is open, the tooltip while one is open and until the pointer moves from where it rested.
struct PageGuard {
    int dialogs_open = 0;
    bool tooltip_waits_for_move = false;
    gdouble rest_x = 0;  // the pointer's place on the screen when the tooltip went
    gdouble rest_y = 0;
};

PageGuard* guard_of(GtkWidget* view) {
    return view != nullptr ? static_cast<PageGuard*>(g_object_get_data(G_OBJECT(view), kGuardKey))
                           : nullptr;
}

// The engine answers the view's tooltip query with the text of the element it last saw under the
// pointer, and turns the view's tooltips on again whenever that text changes: the guard answers
// "none" first while the tooltip must stay off.
gboolean refuse_tooltip_while_guarded(GtkWidget* view, gint, gint, gboolean, GtkTooltip*,
                                      gpointer) {
    const PageGuard* guard = guard_of(view);
    if (guard == nullptr || (guard->dialogs_open == 0 && !guard->tooltip_waits_for_move)) {
        return FALSE;
    }
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

void pointer_place(GtkWidget* view, gdouble& x, gdouble& y) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    gint px = 0;
    gint py = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &px, &py);
    x = px;
    y = py;
}

// The tooltip goes now and comes back once the pointer leaves the place it rests on.
void hold_tooltip_until_move(GtkWidget* view, PageGuard& guard) {
    guard.tooltip_waits_for_move = true;
    pointer_place(view, guard.rest_x, guard.rest_y);
    // Run as if the pointer moved: the query the guard refuses takes the tooltip window down.
    gtk_widget_trigger_tooltip_query(view);
}

gboolean release_tooltip_on_move(GtkWidget* view, GdkEventMotion* event, gpointer) {
    PageGuard* guard = guard_of(view);
    if (guard != nullptr && guard->tooltip_waits_for_move &&
        (event->x_root != guard->rest_x || event->y_root != guard->rest_y)) {
        guard->tooltip_waits_for_move = false;
    }
    return FALSE;  // the view still gets the move
}

// A press may change what the element under the pointer says of itself ("Mostrar ganancias"
// becomes "Ocultar ganancias"), which the engine only tells on the next move.
gboolean hold_tooltip_on_press(GtkWidget* view, GdkEventButton*, gpointer) {
    if (PageGuard* guard = guard_of(view)) hold_tooltip_until_move(view, *guard);
    return FALSE;  // the view still gets the press
}

// Without a window manager the keyboard goes to the window under the pointer, the program's own
// window included while a dialog is open over it.
gboolean keep_keys_from_page(GtkWidget*, GdkEventKey*, gpointer view) {
    const PageGuard* guard = guard_of(static_cast<GtkWidget*>(view));
    return guard != nullptr && guard->dialogs_open > 0;
}

}  // namespace

void guard_web_view_under_dialogs(GtkWidget* window) {
    GtkWidget* view = web_view_in(window);
    if (view == nullptr || guard_of(view) != nullptr) return;
    g_object_set_data_full(G_OBJECT(view), kGuardKey, new PageGuard{},
                           [](gpointer data) { delete static_cast<PageGuard*>(data); });
    g_signal_connect(view, "query-tooltip", G_CALLBACK(refuse_tooltip_while_guarded), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(release_tooltip_on_move), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(hold_tooltip_on_press), nullptr);
    // The window sees a key before the view it holds.
    g_signal_connect(window, "key-press-event", G_CALLBACK(keep_keys_from_page), view);
    g_signal_connect(window, "key-release-event", G_CALLBACK(keep_keys_from_page), view);
}

void dialog_opened_over_web_view(GtkWidget* view_or_window, GtkWidget* dialog) {
    GtkWidget* view = web_view_in(view_or_window);
    PageGuard* guard = guard_of(view);
    if (guard == nullptr) return;
    guard->dialogs_open += 1;
    hold_tooltip_until_move(view, *guard);
    // A window manager gives the dialog the keyboard as it maps it; with none, the keyboard would
    // stay with whatever window the pointer is over. Only a window that holds the keyboard hands
    // it on: a message arriving while the person works in another program takes nothing.
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (dialog != nullptr && GTK_IS_WINDOW(top) && gtk_window_has_toplevel_focus(GTK_WINDOW(top))) {
        if (GdkWindow* window = gtk_widget_get_window(dialog)) {
            gdk_window_focus(window, GDK_CURRENT_TIME);
        }
    }
}

void dialog_closed_over_web_view(GtkWidget* view_or_window) {
    GtkWidget* view = web_view_in(view_or_window);
    PageGuard* guard = guard_of(view);
    if (guard == nullptr || guard->dialogs_open == 0) return;
    guard->dialogs_open -= 1;
    // The pointer rests where it was when the dialog closed (often on the button that opened it,
    // over the line that now tells the outcome): the tooltip waits for it to move.
    hold_tooltip_until_move(view, *guard);
}

void take_down_web_view_tooltip(GtkWidget* view_or_window) {
    GtkWidget* view = web_view_in(view_or_window);
    if (PageGuard* guard = guard_of(view)) hold_tooltip_until_move(view, *guard);
}

}  // namespace fw
