// The Linux backend of the framework: one GTK window with a WebKitGTK web view, the asset
// protocol, the injected page bridge and the plugin assembly.

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../asset_bundle.hpp"
#include "../asset_protocol.hpp"
#include "../builder.hpp"
#include "../page_bridge.hpp"
#include "../plugins.hpp"
#include "../single_instance.hpp"
#include "font_config_linux.hpp"
#include "glib_main_thread.hpp"
#include "lib/logging.hpp"
#include "media_permissions_gtk.hpp"
#include "script_dialogs_gtk.hpp"
#include "termination_gtk.hpp"
#include "web_view_gtk.hpp"

namespace fw {

namespace {

constexpr const char* kForeignPageRefusal =
    "Esta pagina no puede usar los comandos de Kestrova Desktop.";
constexpr const char* kChannelName = "kestrova";

bool is_own_page_uri(std::string_view uri) {
    return uri.starts_with(std::string(kPageOrigin) + "/");
}

class GtkWebWindow : public Window {
  public:
    GtkWebWindow(std::string label, GtkWidget* window, WebKitWebView* view)
        : label_(std::move(label)), window_(window), view_(view) {}

    std::string label() const override { return label_; }
    bool set_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        return true;
    }
    std::string title() const override {
        const char* t = gtk_window_get_title(GTK_WINDOW(window_));
        return t ? t : "";
    }
    bool show() override {
        gtk_widget_show_all(window_);
        return true;
    }
    bool unminimize() override {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return true;
    }
    bool set_focus() override {
        gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
        return true;
    }
    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }

  private:
    std::string label_;
    GtkWidget* window_;
    WebKitWebView* view_;
};

// The memory that large page messages took while they were read and answered goes back to the
// system once they stop: the fast reader's kept parser (about 13 times the largest message) and
// the heap's free blocks, which the allocator otherwise keeps for the life of the process. Within
// a run of large messages (the pieces of a backup) the memory stays for the next one.
class LargeMessageMemory {
  public:
    // A message or answer of `bytes` is done; on the main thread.
    void note(std::size_t bytes) {
        if (bytes < kLargeBytes) return;
        last_ = g_get_monotonic_time();
        if (timer_ == 0) timer_ = g_timeout_add(kQuietMs, &LargeMessageMemory::on_quiet, this);
    }

  private:
    static constexpr std::size_t kLargeBytes = std::size_t{256} << 10;
    static constexpr guint kQuietMs = 1000;

    static gboolean on_quiet(gpointer self) {
        auto* memory = static_cast<LargeMessageMemory*>(self);
        if (g_get_monotonic_time() - memory->last_ < gint64{kQuietMs} * 1000)
            return G_SOURCE_CONTINUE;
        memory->timer_ = 0;
        release_message_reader();
        malloc_trim(0);
        return G_SOURCE_REMOVE;
    }

    gint64 last_ = 0;
    guint timer_ = 0;
};

class GtkApp : public App, public PluginHost {
  public:
    GtkApp(const AppContext& context, std::vector<std::string> args, StateRegistry states)
        : context_(context), args_(std::move(args)), states_(std::move(states)) {}

    // App
    const AppContext& context() const override { return context_; }
    StateRegistry& states() override { return states_; }
    Runtime& runtime() override { return runtime_; }
    MainThread& main_thread() override { return main_; }
    std::vector<Window*> windows() override {
        if (!window_) return {};
        return {window_.get()};
    }
    DialogPlugin& dialogs() override { return *dialogs_; }
    OpenerPlugin& opener() override { return *opener_; }
    const std::vector<std::string>& args() const override { return args_; }
    void exit(int code) override {
        std::fflush(nullptr);
        std::_Exit(code);
    }

    // PluginHost
    App& app() override { return *this; }
    void set_dialogs(std::unique_ptr<DialogPlugin> dialogs) override {
        dialogs_ = std::move(dialogs);
    }
    void set_opener(std::unique_ptr<OpenerPlugin> opener) override { opener_ = std::move(opener); }
    void add_page_script(std::string script) override {
        if (!script.empty()) page_scripts_.push_back(std::move(script));
    }

    void set_handler(CommandHandler handler) { handler_ = std::move(handler); }

    // Creates the window on the start page; false when the web view cannot be made.
    bool create_window(std::string& error);

  private:
    static void serve_asset(WebKitURISchemeRequest* request, gpointer);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer);
    static gboolean on_page_response(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_loading_changed(WebKitWebView* view, GParamSpec*, gpointer self);
    void handle_message(char* text, std::size_t size, const ReplyFn& reply);
    bool showing_own_page() const;
    void set_channel_open(bool open);

    AppContext context_;
    std::vector<std::string> args_;
    StateRegistry states_;
    Runtime runtime_;
    GlibMainThread main_;
    std::unique_ptr<DialogPlugin> dialogs_;
    std::unique_ptr<OpenerPlugin> opener_;
    std::vector<std::string> page_scripts_;
    CommandHandler handler_;
    LargeMessageMemory large_messages_;
    WebKitUserContentManager* content_ = nullptr;  // the view holds it
    bool channel_open_ = false;
    std::unique_ptr<GtkWebWindow> window_;
    std::string token_ = make_bridge_token();
};

void GtkApp::serve_asset(WebKitURISchemeRequest* request, gpointer) {
    std::optional<std::string> origin;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
    }
    AssetAnswer answer = answer_asset_request(webkit_uri_scheme_request_get_uri(request), origin);
    // The bytes stay shared with the cache: the web view reads them without a copy.
    auto* owned = new std::shared_ptr<const std::string>(answer.body);
    GBytes* gbytes = g_bytes_new_with_free_func(
        (*owned)->data(), (*owned)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.reason.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

// One call's way back to its promise. It answers exactly once: a reply left unsent when the
// last copy of the call's reply function goes away rejects the promise instead of leaving it
// pending.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, MainThread& main)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          main_(main) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        auto finish = [reply = reply_, context = context_, sent = sent_.load()] {
            if (!sent)
                send(reply, context, CommandReply::failure("El shell no respondio al pedido."));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (main_.is_current()) {
            finish();
        } else {
            main_.post(finish);
        }
    }
    // True for the first answer only.
    bool claim() { return !claimed_.exchange(true); }
    // On the main thread; the size of the answer's text.
    std::size_t deliver(const CommandReply& reply) {
        std::size_t size = send(reply_, context_, reply);
        sent_ = true;
        return size;
    }

  private:
    static std::size_t send(WebKitScriptMessageReply* reply, JSCContext* context,
                            const CommandReply& answer) {
        std::string text = reply_text(answer);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        return text.size();
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    MainThread& main_;
    std::atomic<bool> claimed_{false};
    std::atomic<bool> sent_{false};
};

gboolean GtkApp::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), app->main_);
    auto message_size = std::make_shared<std::size_t>(0);
    ReplyFn answer = [app, pending, message_size](CommandReply result) {
        if (!pending->claim()) return;  // exactly one reply per call
        auto deliver = [app, pending, message_size](const CommandReply& reply) {
            app->large_messages_.note(std::max(*message_size, pending->deliver(reply)));
        };
        if (app->main_.is_current()) {
            deliver(result);
            return;
        }
        app->main_.post([deliver, result = std::move(result)] { deliver(result); });
    };
    // A page from elsewhere gets its refusal before a byte of its message is copied out of the
    // engine: it could post hundreds of megabytes, and only our own pages hold the token.
    if (!app->showing_own_page()) {
        answer(CommandReply::failure(kForeignPageRefusal));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        answer(CommandReply::failure("El pedido de la pagina no se pudo leer: no es un texto."));
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    *message_size = std::strlen(text);
    app->handle_message(text, *message_size, answer);
    g_free(text);
    app->large_messages_.note(*message_size);
    return TRUE;
}

void GtkApp::handle_message(char* text, std::size_t size, const ReplyFn& reply) {
    auto read = read_page_message(text, size);
    if (auto* refusal = std::get_if<std::string>(&read)) {
        kestrova::logging::warn("kestrova_desktop_lib::page", *refusal);
        reply(CommandReply::failure(std::move(*refusal)));
        return;
    }
    auto& message = std::get<PageMessage>(read);
    // Only the program's own pages may call the shell: a page from elsewhere that the window
    // reached (a plain link, a redirect), or a frame of another origin inside one of our pages,
    // would otherwise read and write the user's files. Our pages alone get the run's token.
    if (!showing_own_page() || message.token.empty() || message.token != token_) {
        reply(CommandReply::failure(kForeignPageRefusal));
        return;
    }
    if (auto refusal = check_framework_permission(context_, message.command)) {
        reply(CommandReply::failure(*refusal));
        return;
    }
    if (is_framework_command(message.command)) {
        reply(run_framework_command(*this, message.command, message.payload));
        return;
    }
    if (!handler_ ||
        !handler_(CommandCall{message.command, std::move(message.payload), reply}, *this)) {
        reply(CommandReply::failure(command_not_found_message(message.command)));
    }
}

// The shell's channel exists only while the window shows one of the program's own pages: a
// page from elsewhere finds no channel at all, so it cannot make the engine hand the shell a
// message of any size (the engine copies a message into the shell before any handler sees it).
void GtkApp::set_channel_open(bool open) {
    if (content_ == nullptr || open == channel_open_) return;
    if (open) {
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_, kChannelName, nullptr);
    } else {
        webkit_user_content_manager_unregister_script_message_handler(content_, kChannelName);
    }
    channel_open_ = open;
}

namespace {

// Whether the engine will show a main-frame answer as the window's next document: not one without
// content, not one it cannot show (it becomes a download), not one sent as an attachment.
bool response_shows_document(WebKitResponsePolicyDecision* decision, WebKitURIResponse* response) {
    const guint status = webkit_uri_response_get_status_code(response);
    if (status == 204 || status == 205) return false;
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    return disposition == nullptr || g_ascii_strncasecmp(disposition, "attachment", 10) != 0;
}

}  // namespace

// The window's next document, known by the address it came from after any redirect, before it
// runs a script: the channel follows it.
gboolean GtkApp::on_page_response(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        return FALSE;
    }
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    // An answer the window will not show (no content, a download) leaves the page on screen, and
    // a call of that page under way would lose its answer with the channel.
    if (response != nullptr && !response_shows_document(response_decision, response)) return FALSE;
    const gchar* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    static_cast<GtkApp*>(self)->set_channel_open(uri != nullptr && is_own_page_uri(uri));
    return FALSE;  // the decision itself is left to the other handlers
}

// A page shown again without a new response (from the back-forward cache) gets its channel back,
// and any other page loses it. A load that ends without showing a document (an answer with no
// content, a download, a failure, a cancel) leaves the page that was shown, and the channel
// follows that page again: it was taken away when the answer came from elsewhere.
void GtkApp::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    static_cast<GtkApp*>(self)->set_channel_open(uri != nullptr && is_own_page_uri(uri));
}

// Not every load that stops says it finished (a navigation the engine drops on its own answer
// only stops loading).
void GtkApp::on_loading_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    if (webkit_web_view_is_loading(view)) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    static_cast<GtkApp*>(self)->set_channel_open(uri != nullptr && is_own_page_uri(uri));
}

bool GtkApp::showing_own_page() const {
    if (!window_) return false;
    const gchar* uri = webkit_web_view_get_uri(window_->view());
    return uri != nullptr && is_own_page_uri(uri);
}

gboolean GtkApp::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                 WebKitHitTestResult*, gpointer) {
    return keep_editing_entries(menu) ? TRUE : FALSE;
}

bool GtkApp::create_window(std::string& error) {
    auto data_dir = app_data_dir(context_.identifier);
    auto web_data = (data_dir / "webview").string();
    auto web_cache = (data_dir / "webview-cache").string();
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                        "base-cache-directory", web_cache.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(web_context, kPageScheme, &GtkApp::serve_asset, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Calls are answered through the promise postMessage returns: one answer per call.
    g_signal_connect(content, "script-message-with-reply-received::kestrova",
                     G_CALLBACK(&GtkApp::on_script_message), this);
    content_ = content;
    set_channel_open(true);  // the start page is our own
    std::string bootstrap = bridge_script(context_, token_);
    for (const auto& script : page_scripts_) bootstrap += "\n" + script;
    // Into the program's own pages only (the script checks the origin again itself).
    const std::string own_pages = std::string(kPageOrigin) + "/*";
    const gchar* allowed[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(web_context);
    if (view == nullptr) {
        error = "no se pudo crear la vista web";
        return false;
    }
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_user_agent_with_application_details(settings, kUserAgentMark,
                                                            context_.version.c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Remote assistance shares this window and the microphone with support.
    enable_assistance_media(settings);
    g_signal_connect(view, "permission-request", G_CALLBACK(&answer_permission_request), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_page_response), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&refuse_foreign_frames), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(&GtkApp::on_loading_changed), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&GtkApp::on_context_menu), nullptr);
    show_script_dialogs_as_own(WEBKIT_WEB_VIEW(view), context_.product_name);

    const auto& config = context_.window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (context_.window_icon_size > 0 &&
        context_.window_icon_rgba.size() ==
            static_cast<std::size_t>(context_.window_icon_size * context_.window_icon_size * 4)) {
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_data(context_.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                     context_.window_icon_size, context_.window_icon_size,
                                     context_.window_icon_size * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    guard_web_view_under_dialogs(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    window_ = std::make_unique<GtkWebWindow>(config.label, window, WEBKIT_WEB_VIEW(view));
    std::string start = std::string(kPageScheme) + "://localhost/" + config.url;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    gtk_widget_show_all(window);
    return true;
}

void close_message_box(GtkDialog* box, gint, gpointer) {
    if (GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(box))) {
        dialog_closed_over_web_view(GTK_WIDGET(parent));
    }
    gtk_widget_destroy(GTK_WIDGET(box));
}

// The page goes on at once, but the person reads the message first: the box is modal to the
// window, as the program's other dialogs are, and no key reaches the page while it is open.
void show_message_box(GtkWindow* parent, const std::string& title, const std::string& text) {
    GtkWidget* box = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    g_signal_connect(box, "response", G_CALLBACK(close_message_box), nullptr);
    gtk_widget_show_all(box);
    if (parent != nullptr) dialog_opened_over_web_view(GTK_WIDGET(parent), box);
}

// Each page message is read into a tree of many small blocks and answered through texts of its
// own size, all freed once the answer is sent. By default the allocator hands the freed memory
// of a large message straight back to the system and takes it again, page by page, for the
// next one; a page fault costs microseconds (tens of them on a virtual machine), which made up
// much of a large message's time in the shell. Blocks up to 32 MiB (a piece of a file written
// in pieces is at most 16 MiB of text) come from the heap, and up to 64 MiB of freed memory is
// kept for the next messages.
void keep_freed_memory_for_next_messages() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

std::string current_dir() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

}  // namespace

CommandReply run_framework_command(App& app, const std::string& command,
                                   const nlohmann::json& payload) {
    if (command == kOpenerLinkCommand) return open_page_link(app.opener(), payload);
    if (command == kPageErrorCommand) return log_page_error(payload);
    if (command == kTooltipDownCommand) {
        if (auto windows = app.windows(); !windows.empty()) {
            take_down_web_view_tooltip(static_cast<GtkWebWindow*>(windows.front())->widget());
        }
        return CommandReply::success(nullptr);
    }
    if (command == "plugin:dialog|message") {
        std::string text;
        if (payload.is_object() && payload.contains("message") && payload["message"].is_string()) {
            text = payload["message"].get<std::string>();
        }
        GtkWindow* parent = nullptr;
        if (auto windows = app.windows(); !windows.empty()) {
            parent = GTK_WINDOW(static_cast<GtkWebWindow*>(windows.front())->widget());
        }
        // The page does not wait for it.
        show_message_box(parent, app.context().product_name, text);
        return CommandReply::success(nullptr);
    }
    return CommandReply::failure(command_not_found_message(command));
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(std::function<void(App&)> setup) {
    setup_ = std::move(setup);
    return *this;
}

int Builder::run(const AppContext& context, int argc, char** argv) {
    keep_freed_memory_for_next_messages();
    // First, before any plugin starts a thread: it changes the environment.
    use_spanish_messages();
    use_own_font_config(g_get_user_runtime_dir(), context.identifier);
    std::vector<std::string> args(argv, argv + argc);
    GtkApp app(context, args, std::move(states_));
    app.set_handler(handler_);
    app.set_dialogs(make_dialog_plugin(app.main_thread()));
    app.set_opener(make_opener_plugin());
    for (auto& plugin : plugins_) {
        if (auto failure = plugin.init(app)) {
            std::fprintf(stderr, "error while running application: plugin %s: %s\n",
                         plugin.name.c_str(), failure->c_str());
            return 101;
        }
    }
    // Without a GPU render node (virtual displays, some VMs) WebKit's DMA-BUF renderer paints
    // nothing; shared-memory rendering works everywhere.
    if (!std::filesystem::exists("/dev/dri/renderD128")) {
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running application: cannot open display\n");
        return 101;
    }
    std::string error;
    if (!app.create_window(error)) {
        std::fprintf(stderr, "error while running application: %s\n", error.c_str());
        return 101;
    }
    if (setup_) setup_(app);
    end_loop_on_termination_signals();
    gtk_main();
    return exit_code_after_loop();  // the app's states go first, with their files
}

namespace plugins {

Plugin single_instance(SecondLaunchHandler on_second_launch) {
    return {"single-instance", [on_second_launch](PluginHost& host) -> std::optional<std::string> {
                App& app = host.app();
                auto claim = claim_single_instance(
                    app.context().identifier, app.args(), current_dir(),
                    [&app, on_second_launch](std::vector<std::string> args, std::string cwd) {
                        // The arguments may hold sign-in tokens: only their number is logged.
                        kestrova::logging::info("kestrova_desktop_lib::single_instance",
                                                "Segunda instancia recibida con " +
                                                    std::to_string(args.size()) + " argumentos.");
                        app.main_thread().post([&app, on_second_launch, args = std::move(args),
                                                cwd = std::move(cwd)]() mutable {
                            on_second_launch(app, std::move(args), std::move(cwd));
                        });
                    });
                if (claim.forwarded) {
                    std::fflush(nullptr);
                    std::_Exit(0);
                }
                if (claim.error) return claim.error;
                // The lock lives as long as the process.
                static std::unique_ptr<InstanceLock> held;
                held = std::move(claim.lock);
                return std::nullopt;
            }};
}

Plugin dialog() {
    return {"dialog", [](PluginHost& host) -> std::optional<std::string> {
                host.set_dialogs(make_dialog_plugin(host.app().main_thread()));
                host.add_page_script(dialog_page_script());
                return std::nullopt;
            }};
}

Plugin opener() {
    return {"opener", [](PluginHost& host) -> std::optional<std::string> {
                host.set_opener(make_opener_plugin());
                host.add_page_script(opener_page_script());
                return std::nullopt;
            }};
}

}  // namespace plugins

}  // namespace fw
