#pragma once

#include <memory>
#include <string>

#include "app.hpp"

namespace fw {

// Native file, folder and save dialogs of this platform.
std::unique_ptr<DialogPlugin> make_dialog_plugin(MainThread& main_thread);

// Opening files, folders and links with the system's default programs.
std::unique_ptr<OpenerPlugin> make_opener_plugin();

// The opener's page script: links meant for a new window (and Ctrl/Shift clicks) open in the
// system browser instead of the web view. Injected into every page.
std::string opener_page_script();

// The command through which the opener's page script hands a clicked link to the system.
inline constexpr const char* kOpenerLinkCommand = "plugin:opener|open_url";
// Opens payload.url when it is an http, https, mailto or tel link, the only kinds the page
// script hands over; anything else is refused, so a page cannot open files through it.
CommandReply open_page_link(OpenerPlugin& opener, const nlohmann::json& payload);

}  // namespace fw
