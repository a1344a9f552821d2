#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.hpp"

// Where ticket and report PDFs go and under which name: default folders per category, the
// ".pdf" extension rule, the configured-folder check and the two ways of writing a file.
namespace kestrova {

// The report categories that have a default folder, in the order the folder listing walks
// them. Anything else falls back to "ventas".
inline constexpr std::array<std::string_view, 6> kPdfCategories = {"ventas", "caja",  "custom",
                                                                   "fiado",  "stock", "metricas"};

// Documents/kestrova/<category> under the user's folder (USERPROFILE, then HOME), or under
// the current folder when neither is set. Reads the environment on every call; creates
// nothing.
std::filesystem::path default_pdf_output_dir(std::string_view category);

// The answer of desktop_get_default_pdf_output_directories: one member per category, keys in
// byte order.
nlohmann::json default_pdf_output_directories();

// A path as text for messages and answers; bytes that are not valid UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// The date part of a default PDF name: the instant moved to the local offset in force now,
// as YYYYMMDD_HHMMSS; "fecha_hora" when the text is not an RFC 3339 date or cannot be
// written that way.
std::string pdf_file_stamp(std::string_view iso_text);

// Only ASCII letters (lower-cased when asked), digits, "-" and "_" are kept.
std::string file_name_safe(std::string_view text, bool lower_case);

// Keeps a ".pdf" extension in any letter case; otherwise replaces the last extension (or adds
// one). A path without a file name stays as it is.
void ensure_pdf_extension(std::filesystem::path& path);

// The configured folder (trimmed; blank means the category's default folder). A configured
// path that exists and is not a folder is refused with its message.
Outcome<std::filesystem::path> resolve_pdf_output_dir(const std::optional<std::string>& configured,
                                                      std::string_view category);

// Creates the folder and its missing parents; an existing folder is fine.
Status create_pdf_output_dir(const std::filesystem::path& folder);

// The n-th free-name candidate of a path: "<stem>_<n>.pdf" beside it. The stem falls back to
// `stem_fallback` when the file name has none or it is not valid UTF-8.
std::filesystem::path numbered_pdf_candidate(const std::filesystem::path& path, int n,
                                             std::string_view stem_fallback);

// Dialog road: the file the user chose is replaced. When the extension rule changed the
// chosen name, the file of the new name was not chosen by the user and is never replaced: the
// first free numbered variant is used instead. Answers the path written.
Outcome<std::filesystem::path> write_pdf_to_chosen_path(const std::filesystem::path& chosen,
                                                        std::string_view bytes,
                                                        std::string_view stem_fallback);

// Folder road: the path itself or the first of "<stem>_2.pdf" ... "<stem>_999.pdf" at which
// nothing exists, chosen and created in one step so that simultaneous saves never share a
// name. Answers the path written.
Outcome<std::filesystem::path> write_pdf_to_free_name(const std::filesystem::path& path,
                                                      std::string_view bytes,
                                                      std::string_view stem_fallback);

}  // namespace kestrova
