// The web view's capture requests answered by the real engine (runs in the framework test
// program, on its private display). The engine's stand-in capture devices take the place of a
// microphone, a camera and a screen, so the answer of the program's handler decides each call.

#include "linux/media_permissions_gtk.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace fw {
namespace {

// Drives a live web view and checks what a page script gets back when it asks for a capture
// device. A CapturePage loads a tiny inline document under a chosen address, with the program's
// permission handler connected, and outcome() then runs one capture expression in that page and
// reduces its promise to a word. The engine answers through callbacks, so the load and the script
// calls both turn the GTK main loop by hand until a flag is set. set_feature switches engine
// features by their text identifier; an identifier the engine does not list changes nothing and
// reports nothing.
void set_feature(WebKitSettings* settings, std::string_view identifier, gboolean enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature)) {
            webkit_settings_set_feature_enabled(settings, feature, enabled);
        }
    }
    webkit_feature_list_unref(features);
}

// Owns one window with one web view in it. By the end of the constructor the features are set, the
// permission handler is connected and the document has been loaded, so outcome() can be called
// repeatedly on the same page.
class CapturePage {
  public:
    explicit CapturePage(const char* address) {
        WebKitWebContext* context = webkit_web_context_get_default();
        // Pages get navigator.mediaDevices only in a secure context, and a custom scheme is not
        // one by default. Without this the script would fail before any permission request reached
        // the handler.
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(context), "kestrova-app");
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        enable_assistance_media(settings);
        set_feature(settings, "MockCaptureDevices", TRUE);
        set_feature(settings, "MockCaptureDevicesPrompt", TRUE);
        // The private display gives no window the focus.
        set_feature(settings, "GetUserMediaRequiresFocus", FALSE);
        // Connected before the load, so a request from the page cannot arrive while the engine's
        // default answer still applies.
        g_signal_connect(view_, "permission-request", G_CALLBACK(&answer_permission_request),
                         nullptr);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The container takes over the view's floating reference, which is why the destructor
        // destroys the window alone.
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        bool loaded = false;
        gulong handler =
            g_signal_connect(view_, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     *static_cast<bool*>(flag) = true;
                                 }
                             }),
                             &loaded);
        // The HTML comes from the string; the address serves as its base and gives the document
        // the origin to be judged, so nothing is fetched from that host.
        webkit_web_view_load_html(view_, "<!doctype html><title>x</title><p>x</p>", address);
        spin_until(loaded);
        // The handler holds a pointer to the local flag, so it has to go before the constructor
        // returns.
        g_signal_handler_disconnect(view_, handler);
    }
    ~CapturePage() { gtk_widget_destroy(window_); }
    CapturePage(const CapturePage&) = delete;
    CapturePage& operator=(const CapturePage&) = delete;

    // Runs `call` (an expression giving a promise of a media stream) and answers "granted" or
    // the name of the error it failed with.
    std::string outcome(const std::string& call) {
        // The text is the body of an async function, so await and return are allowed. Stopping the
        // tracks ends the capture, so one granted call does not leave a device running into the
        // next.
        const std::string body = "try { const stream = await " + call +
                                 "; stream.getTracks().forEach((t) => t.stop());"
                                 " return 'granted'; } catch (error) { return error.name; }";
        Result result;
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
            nullptr, &CapturePage::on_result, &result);
        spin_until(result.done);
        return result.text;
    }

  private:
    struct Result {
        bool done = false;
        std::string text;
    };

    // Takes the finished call back to the waiting outcome(). The flag is set last, after the text
    // is in place on either branch.
    static void on_result(GObject* source, GAsyncResult* async, gpointer data) {
        auto* result = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            result->text = text;
            g_free(text);
            g_object_unref(value);
        } else {
            // This text equals neither "granted" nor an error name, so a script that could not run
            // fails the expectation instead of passing as a refusal.
            result->text = std::string("script failed: ") + (error ? error->message : "?");
            g_clear_error(&error);
        }
        result->done = true;
    }

    // Takes the flag by reference because a callback changes it while the loop runs; a copy would
    // stay false.
    static void spin_until(const bool& flag) {
        // The bound only catches a hang.
        const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        while (!flag && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(flag) << "the web view did not answer";
    }

    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
};

constexpr const char* kMicrophone = "navigator.mediaDevices.getUserMedia({ audio: true })";
constexpr const char* kCamera = "navigator.mediaDevices.getUserMedia({ video: true })";
constexpr const char* kMicrophoneAndCamera =
    "navigator.mediaDevices.getUserMedia({ audio: true, video: true })";
constexpr const char* kDisplay = "navigator.mediaDevices.getDisplayMedia({ video: true })";

TEST(WebViewCapture, TheProgramsOwnPagesGetTheMicrophoneAndTheScreenButNoCamera) {
    CapturePage page("kestrova-app://localhost/panel.html");
    EXPECT_EQ(page.outcome(kMicrophone), "granted");
    EXPECT_EQ(page.outcome(kDisplay), "granted");
    EXPECT_EQ(page.outcome(kCamera), "NotAllowedError");
    // One request asks for both devices, and the camera in it costs the page the microphone it
    // would get alone.
    EXPECT_EQ(page.outcome(kMicrophoneAndCamera), "NotAllowedError");
}

TEST(WebViewCapture, APageFromElsewhereGetsNothing) {
    // An https address is a secure context too, so the capture calls exist here and the refusal
    // comes from the permission answer.
    CapturePage page("https://elsewhere.example/panel.html");
    EXPECT_EQ(page.outcome(kMicrophone), "NotAllowedError");
    EXPECT_EQ(page.outcome(kDisplay), "NotAllowedError");
    EXPECT_EQ(page.outcome(kCamera), "NotAllowedError");
}

}  // namespace
}  // namespace fw
