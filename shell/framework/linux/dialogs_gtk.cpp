// Native file, folder and save dialogs with GTK's file chooser.

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "../plugins.hpp"
#include "web_view_gtk.hpp"

namespace fw {

namespace {

enum class DialogKind { folder, open_file, save_file };

// The program's window, so the dialog sits over it and is modal to it.
GtkWindow* owner_window() {
    GtkWindow* owner = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window)) ||
            gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
            continue;
        }
        owner = window;
        break;
    }
    g_list_free(toplevels);
    return owner;
}

// "json" matches "backup.json" and "BACKUP.JSON" alike, as file dialogs elsewhere do.
std::string case_insensitive_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::optional<std::filesystem::path> run_dialog(DialogKind kind, const DialogRequest& request) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Abrir";
    if (kind == DialogKind::folder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Seleccionar";
    } else if (kind == DialogKind::save_file) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Guardar";
    }
    GtkWindow* owner = owner_window();
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(request.title.c_str(), owner, action, "_Cancelar",
                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (kind == DialogKind::save_file) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    }
    if (request.directory) {
        gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
    }
    if (request.file_name && kind == DialogKind::save_file) {
        gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
    }
    for (const auto& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes it
    }

    // gtk_dialog_run spins a nested main loop: the window keeps painting and answering while
    // the dialog is open.
    std::optional<std::filesystem::path> chosen;
    gtk_widget_show(dialog);
    dialog_opened_over_web_view(GTK_WIDGET(owner), dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    dialog_closed_over_web_view(GTK_WIDGET(owner));
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

class GtkDialogs : public DialogPlugin {
  public:
    explicit GtkDialogs(MainThread& main_thread) : main_thread_(main_thread) {}

    std::optional<std::filesystem::path> pick_folder(const DialogRequest& request) override {
        return on_main_thread(DialogKind::folder, request);
    }
    std::optional<std::filesystem::path> pick_file(const DialogRequest& request) override {
        return on_main_thread(DialogKind::open_file, request);
    }
    std::optional<std::filesystem::path> save_file(const DialogRequest& request) override {
        return on_main_thread(DialogKind::save_file, request);
    }

  private:
    // GTK may only be used on the main thread: other threads hand the dialog over and wait.
    std::optional<std::filesystem::path> on_main_thread(DialogKind kind,
                                                        const DialogRequest& request) {
        if (main_thread_.is_current()) return run_dialog(kind, request);
        auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
        auto result = answer->get_future();
        // Only the posted work holds the promise: work that is dropped unrun (the loop ended)
        // breaks it, and the wait below ends with an error instead of hanging.
        main_thread_.post([kind, request, answer = std::move(answer)] {
            answer->set_value(run_dialog(kind, request));
        });
        return result.get();
    }

    MainThread& main_thread_;
};

}  // namespace

std::unique_ptr<DialogPlugin> make_dialog_plugin(MainThread& main_thread) {
    return std::make_unique<GtkDialogs>(main_thread);
}

}  // namespace fw
