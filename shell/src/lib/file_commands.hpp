#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "../../framework/app.hpp"
#include "outcome.hpp"

namespace kestrova {

// Folder and file dialogs, whole text files, and opening paths and links with the system.
// Every failure is the Spanish message that the page shows.

Status open_desktop_path(fw::App& app, std::string_view path);
Status open_desktop_containing_folder(fw::App& app, std::string_view path);
Status open_desktop_external_url(fw::App& app, std::string_view url);

// nullopt when the user cancels.
Outcome<std::optional<std::string>> pick_desktop_directory(
    fw::App& app, const std::optional<std::string>& initial_path);
Outcome<std::optional<std::string>> pick_desktop_file(
    fw::App& app, const std::optional<std::string>& initial_path);

Outcome<std::string> read_desktop_text_file(std::string_view path);
// Replaces the file as a whole: a write that fails leaves the previous contents in place.
Status write_desktop_text_file(std::string_view path, std::string_view contents);

// The system's description of an error number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace kestrova
