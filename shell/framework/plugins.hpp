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

}  // namespace fw
