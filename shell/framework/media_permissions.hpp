#pragma once

// Which requests of the web view for capture devices the program grants. Remote assistance
// shares the window and talks over the microphone, from the program's own pages only; nothing
// else (a camera, another origin, any other permission) is ever granted.

#include <string>
#include <string_view>

namespace fw {

// What a page asked for in one request; a request may ask for several devices at once.
struct MediaRequest {
    bool microphone = false;
    bool camera = false;
    bool display = false;  // the screen, a window or a tab
};

// The origin ("scheme://host[:port]", scheme and host lower case) of an absolute URI; empty
// when it has none (no "://", no host, or credentials before the host).
std::string origin_of(std::string_view uri);

// True only for a request of the program's own pages for the microphone, the display or both,
// without a camera.
bool allow_media_request(std::string_view origin, const MediaRequest& request);

// Whether a document at `uri` may load in a frame (any frame below the window's page). The
// engine's capture request names the window's page, not the frame that asks, so a frame of
// another origin inside the program's page would be granted what the page is: only the
// program's own pages load in frames, and the blank documents that share their parent's
// origin. A data: document has an origin of its own and is refused.
bool allow_frame_document(std::string_view uri);

}  // namespace fw
