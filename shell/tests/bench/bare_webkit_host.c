/* The bare WebKitGTK host the shell benchmark measures the program against: one window, one web
 * view, pages read from a folder through a custom scheme, and one script message handler with
 * reply that answers each message with its own text. Nothing else: no bridge, no dispatcher, no
 * JSON work of its own.
 *
 *   BARE_ROOT=tests/e2e/pages BARE_PAGE=bench.html kestrova-bare-webkit-host
 *
 * Prints "E2E-START <epoch ms>" first, and "E2E-REPORT <json>" for each text the page posts
 * starting with "R", as the program's test host does. A text starting with "F" names a file whose
 * contents are the answer (the reference of a large file read through the bridge). */

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

static const char* root_dir;

/* A style sheet must come as one for the engine to apply it (the start floor's page has two). */
static const char* content_type(const char* file) {
    if (g_str_has_suffix(file, ".html")) return "text/html";
    if (g_str_has_suffix(file, ".css")) return "text/css";
    if (g_str_has_suffix(file, ".svg")) return "image/svg+xml";
    return "text/javascript";
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = g_build_filename(root_dir, path, NULL);
    gchar* contents = NULL;
    gsize size = 0;
    if (!g_file_get_contents(file, &contents, &size, NULL)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(file));
    g_object_unref(stream);
    g_free(file);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    (void)manager;
    (void)data;
    char* text = jsc_value_to_string(value);
    if (text[0] == 'R') {
        printf("E2E-REPORT %s\n", text + 1);
        fflush(stdout);
    }
    if (text[0] == 'F') {
        gchar* contents = NULL;
        if (!g_file_get_contents(text + 1, &contents, NULL, NULL)) contents = g_strdup("");
        JSCValue* file = jsc_value_new_string(jsc_value_get_context(value), contents);
        webkit_script_message_reply_return_value(reply, file);
        g_object_unref(file);
        g_free(contents);
        g_free(text);
        return TRUE;
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

int main(int argc, char** argv) {
    printf("E2E-START %" G_GINT64_FORMAT "\n", g_get_real_time() / 1000);
    fflush(stdout);
    root_dir = g_getenv("BARE_ROOT");
    const char* page = g_getenv("BARE_PAGE");
    if (root_dir == NULL || page == NULL) {
        fprintf(stderr, "BARE_ROOT and BARE_PAGE are needed\n");
        return 2;
    }
    if (!g_file_test("/dev/dri/renderD128", G_FILE_TEST_EXISTS)) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    char* uri = g_strconcat("bare://localhost/", page, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
