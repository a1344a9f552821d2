#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "../../framework/app.hpp"
#include "lib/outcome.hpp"
#include "lib/text_files.hpp"

namespace kestrova {

// Folder and file dialogs, and opening paths and links with the system; the commands for these
// and for whole text files (lib/text_files.hpp). Every failure is the Spanish message that the
// page shows.

Status open_desktop_path(fw::App& app, std::string_view path);
Status open_desktop_containing_folder(fw::App& app, std::string_view path);
Status open_desktop_external_url(fw::App& app, std::string_view url);

// nullopt when the user cancels.
Outcome<std::optional<std::string>> pick_desktop_directory(
    fw::App& app, const std::optional<std::string>& initial_path);
Outcome<std::optional<std::string>> pick_desktop_file(
    fw::App& app, const std::optional<std::string>& initial_path);

}  // namespace kestrova
