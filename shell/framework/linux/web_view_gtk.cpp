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

}  // namespace

void hide_web_view_tooltip(GtkWidget* view_or_window) {
    GtkWidget* view = web_view_in(view_or_window);
    if (view == nullptr) return;
    // Without a tooltip of its own the view answers the query that follows with none, and GTK
    // takes down the tooltip window it shows.
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
}

namespace {

constexpr const char* kTooltipReturnKey = "kestrova-tooltip-return";

gboolean allow_tooltip_on_move(GtkWidget* view, GdkEvent*, gpointer) {
    const auto handler = static_cast<gulong>(
        GPOINTER_TO_SIZE(g_object_steal_data(G_OBJECT(view), kTooltipReturnKey)));
    if (handler != 0) g_signal_handler_disconnect(view, handler);
    gtk_widget_set_has_tooltip(view, TRUE);
    return FALSE;  // the view still gets the move
}

}  // namespace

void take_down_web_view_tooltip(GtkWidget* view_or_window) {
    GtkWidget* view = web_view_in(view_or_window);
    if (view == nullptr || !gtk_widget_get_has_tooltip(view)) return;
    hide_web_view_tooltip(view);
    // Tooltips come back with the pointer's next move, when the engine tells again what lies
    // under it; not sooner: GTK runs the query that takes the tooltip down from an idle callback,
    // and tooltips allowed before it would show the same text again, however busy the machine.
    if (g_object_get_data(G_OBJECT(view), kTooltipReturnKey) == nullptr) {
        const gulong handler = g_signal_connect(view, "motion-notify-event",
                                                G_CALLBACK(allow_tooltip_on_move), nullptr);
        g_object_set_data(G_OBJECT(view), kTooltipReturnKey, GSIZE_TO_POINTER(handler));
    }
}

void allow_web_view_tooltip(GtkWidget* view_or_window) {
    // The view keeps the text of the element under the pointer and shows none when it is empty.
    if (GtkWidget* view = web_view_in(view_or_window)) gtk_widget_set_has_tooltip(view, TRUE);
}

}  // namespace fw
