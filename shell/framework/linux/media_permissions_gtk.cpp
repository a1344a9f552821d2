#include "media_permissions_gtk.hpp"

#include <string>
#include <string_view>

#include "../media_permissions.hpp"

namespace fw {

void enable_assistance_media(WebKitSettings* settings) {
    // An engine built without peer connections ignores this; the page then says it cannot
    // share the screen.
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // getDisplayMedia sits behind a feature of its own; on by default in current engines, asked
    // for here so an engine that ships it off still offers it.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "ScreenCapture") {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);
}

gboolean answer_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                   gpointer) {
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        MediaRequest wanted;
        wanted.display = webkit_user_media_permission_is_for_display_device(media) != FALSE;
        wanted.microphone = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
        wanted.camera =
            !wanted.display && webkit_user_media_permission_is_for_video_device(media) != FALSE;
        // Judged by the page on show: refuse_foreign_frames keeps frames of another origin out
        // of the program's pages.
        const gchar* uri = webkit_web_view_get_uri(view);
        allow = allow_media_request(origin_of(uri != nullptr ? uri : ""), wanted);
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

gboolean refuse_foreign_frames(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer) {
    // The engine asks about the answer to every document's load, frames included, and tells
    // whether it is the window's own; a navigation request does not say which frame it is for.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        return FALSE;
    }
    // The address the document came from, after any redirect.
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const gchar* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    if (uri != nullptr && allow_frame_document(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace fw
