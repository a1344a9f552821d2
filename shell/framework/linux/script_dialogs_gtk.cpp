/*
 * Answers the web view's "script-dialog" signal with GTK message boxes and without a nested main
 * loop. The signal handler builds the box, stores what the answer will need in a heap record and
 * returns at once. The box's "response" signal later passes the user's choice to the engine,
 * closes the request so the page's script can go on, and releases the record with its references.
 */
#include "script_dialogs_gtk.hpp"

#include <gtk/gtk.h>

#include "web_view_gtk.hpp"

namespace fw {

namespace {

// One open dialog: the engine's request stays referenced until the user answers, and the
// page's script waits for it meanwhile.
struct OpenScriptDialog {
    WebKitScriptDialog* request;
    GtkWidget* entry;  // prompts only
    GtkWidget* view;
};

void on_response(GtkDialog* box, gint response, gpointer data) {
    auto* open = static_cast<OpenScriptDialog*>(data);
    // Any response but "_Aceptar" counts as a refusal, so closing a confirm from its frame
    // (GTK_RESPONSE_DELETE_EVENT) answers false.
    const bool accepted = response == GTK_RESPONSE_ACCEPT;
    switch (webkit_script_dialog_get_dialog_type(open->request)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(open->request, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Not setting the text answers null, as a cancelled prompt does.
            if (accepted) {
                // The entry is a child of the box, so its text must be read before the box is
                // destroyed below.
                webkit_script_dialog_prompt_set_text(open->request,
                                                     gtk_entry_get_text(GTK_ENTRY(open->entry)));
            }
            break;
        default:
            break;
    }
    // Closing ends the script's wait, so the answer has to be set by now.
    webkit_script_dialog_close(open->request);
    webkit_script_dialog_unref(open->request);
    // Called while our reference still keeps the view alive.
    dialog_closed_over_web_view(open->view);
    g_object_unref(open->view);
    delete open;
    gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
    const auto type = webkit_script_dialog_get_dialog_type(request);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
        type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
        return FALSE;  // the engine's own handling
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // For a view outside any window, the topmost widget is not a toplevel, and the box gets no
    // owner.
    GtkWindow* owner = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    // The page's message goes through "%s", so a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(
        owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
    gtk_window_set_title(GTK_WINDOW(box), static_cast<const std::string*>(data)->c_str());
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
        gtk_dialog_add_button(GTK_DIALOG(box), "_Cancelar", GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(box), "_Aceptar", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);

    // Both references outlive this handler and are dropped in on_response.
    auto* open = new OpenScriptDialog{webkit_script_dialog_ref(request), nullptr,
                                      GTK_WIDGET(g_object_ref(view))};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        open->entry = gtk_entry_new();
        const gchar* text = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(open->entry), text != nullptr ? text : "");
        // Enter in the entry triggers the default response, "_Aceptar".
        gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
        gtk_box_pack_end(GTK_BOX(area), open->entry, FALSE, FALSE, 0);
    }
    // Closing the dialog from its frame (Escape, the window manager) is a cancel.
    g_signal_connect(box, "response", G_CALLBACK(&on_response), open);
    gtk_widget_show_all(box);
    if (open->entry != nullptr) gtk_widget_grab_focus(open->entry);
    dialog_opened_over_web_view(open->view, box);
    // TRUE keeps the engine from showing its own dialog as well.
    return TRUE;
}

}  // namespace

// The handler gets a heap copy of the title, which the closure deletes when the signal is
// disconnected or the view goes away.
void show_script_dialogs_as_own(WebKitWebView* view, std::string title) {
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(&on_script_dialog), new std::string(std::move(title)),
        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
        static_cast<GConnectFlags>(0));
}

}  // namespace fw
