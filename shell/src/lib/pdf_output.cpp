/*
 * Decides the folder and file name of a PDF and writes its bytes there. A configured folder is
 * checked by resolve_pdf_output_dir, which changes nothing on disk; create_pdf_output_dir then
 * makes it. Both write functions first apply the extension rule to the name, and the chosen-path
 * one hands over to the free-name one when that rule altered it. Failures come back as Spanish
 * messages holding the path as valid UTF-8. No state is kept, but the environment, current folder
 * and local offset are read afresh when needed.
 */
#include "pdf_output.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "atomic_file.hpp"
#include "printer/date_text.hpp"
#include "printer/text_format.hpp"
#include "printer/utf8.hpp"
#include "text_files.hpp"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// The plain name plus _2 to _999 makes 999 candidates in all.
constexpr int kLastNumberedCandidate = 999;

// Touches ASCII letters only, whatever the locale, so the bytes of multi-byte characters pass
// through intact.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

fs::path documents_base() {
    for (const char* variable : {"USERPROFILE", "HOME"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset; it would otherwise give a relative
        // "Documents" path.
        if (value != nullptr && *value != '\0') {
            return fs::path(value) / "Documents";
        }
    }
    std::error_code error;
    fs::path current = fs::current_path(error);
    return error ? fs::path(".") : current;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        const char32_t code = printer::utf8::next(bytes, pos);
        // A replacement character that was not written as one marks a bad sequence.
        if (code == printer::utf8::kReplacement &&
            bytes.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

// The file name's parts as the extension rule sees them: a name that starts with its only
// dot has no extension.
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz", ".pdf" is all stem, and "x." has an
// extension that is present but empty. Empty names, "." and ".." give nothing, as they name no
// file.
std::optional<NameParts> split_file_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return NameParts{name, std::nullopt};
    }
    return NameParts{name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

fs::path default_pdf_output_dir(std::string_view category) {
    // Trimmed and lower-cased before the comparison, so " Caja " finds "caja".
    const std::string wanted = ascii_lower(printer::trim_text(category));
    std::string_view folder = "ventas";
    for (std::string_view known : kPdfCategories) {
        if (wanted == known) folder = known;
    }
    return documents_base() / "kestrova" / std::string(folder);
}

nlohmann::json default_pdf_output_directories() {
    nlohmann::json answer = nlohmann::json::object();  // ordered by key
    for (std::string_view category : kPdfCategories) {
        answer[std::string(category)] = path_display_text(default_pdf_output_dir(category));
    }
    return answer;
}

std::string path_display_text(const fs::path& path) {
    // Binding to std::string needs a platform whose native paths are made of char, as on POSIX.
    const std::string& bytes = path.native();
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        printer::utf8::append(text, printer::utf8::next(bytes, pos));
    }
    return text;
}

std::string pdf_file_stamp(std::string_view iso_text) {
    const std::string fallback = "fecha_hora";
    auto parsed = printer::parse_rfc3339(printer::trim_text(iso_text));
    if (!parsed) return fallback;
    // The shift can change the day: 02:30 UTC at an offset of -03:00 becomes 23:30 of the day
    // before.
    auto local = printer::to_offset(*parsed, printer::current_local_offset());
    // Years outside 0 to 9999 would break the four-digit field and with it the fixed 15-character
    // stamp.
    if (!local || local->year < 0 || local->year > 9999) return fallback;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", static_cast<int>(local->year),
                  local->month, local->day, local->hour, local->minute, local->second);
    return stamp;
}

std::string file_name_safe(std::string_view text, bool lower_case) {
    std::string kept;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            // Other bytes are dropped, not replaced: "Año 1-b" in lower case gives "ao1-b". Text
            // without a single kept character gives an empty string, which the caller must expect.
            kept += lower_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return kept;
}

void ensure_pdf_extension(fs::path& path) {
    auto parts = split_file_name(path);
    if (!parts) {
        return;
    }
    if (parts->extension && parts->extension->size() == 3 &&
        ascii_lower(*parts->extension) == "pdf") {
        return;
    }
    // "ticket.txt" becomes "ticket.pdf", "x." becomes "x.pdf", and the dot-only name ".pdf"
    // becomes ".pdf.pdf".
    path.replace_filename(parts->stem + ".pdf");
}

Outcome<fs::path> resolve_pdf_output_dir(const std::optional<std::string>& configured,
                                         std::string_view category) {
    const std::string folder_text = printer::trim_text(configured.value_or(""));
    // System calls read a path up to its first NUL, so a longer text would silently name another
    // folder.
    if (has_nul(folder_text)) {
        return fail(kPathWithNul);
    }
    if (folder_text.empty()) {
        return default_pdf_output_dir(category);
    }
    fs::path folder(folder_text);
    std::error_code error;
    fs::file_status status = fs::status(folder, error);
    // A status that cannot be read passes too: only something known to exist and not be a folder
    // is refused here.
    if (error || !fs::exists(status) || fs::is_directory(status)) {
        // Missing folders are created by the save itself.
        return folder;
    }
    return fail("La ruta configurada para PDFs no es una carpeta: '" + path_display_text(folder) +
                "'.");
}

Status create_pdf_output_dir(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // create_directories also returns false for a folder that already exists, so the error code
    // alone decides.
    if (error) {
        return fail("No se pudo crear la carpeta de PDFs '" + path_display_text(folder) +
                    "': " + os_error_text(error.value()));
    }
    return done();
}

fs::path numbered_pdf_candidate(const fs::path& path, int n, std::string_view stem_fallback) {
    auto parts = split_file_name(path);
    std::string stem =
        parts && is_valid_utf8(parts->stem) ? parts->stem : std::string(stem_fallback);
    // The last extension goes with the split: "venta.pdf" with n = 2 gives "venta_2.pdf" in the
    // same folder.
    return path.parent_path() / (stem + "_" + std::to_string(n) + ".pdf");
}

namespace {

Failure write_failure(const fs::path& path, const std::string& reason) {
    return fail("No se pudo guardar el PDF en '" + path_display_text(path) + "': " + reason);
}

}  // namespace

Outcome<fs::path> write_pdf_to_free_name(const fs::path& requested, std::string_view bytes,
                                         std::string_view stem_fallback) {
    fs::path path = requested;
    ensure_pdf_extension(path);
    std::vector<fs::path> candidates;
    candidates.reserve(kLastNumberedCandidate);
    // Index 0 is the plain name and index n - 1 the variant _n, in order of preference; the answer
    // below is looked up by that index.
    candidates.push_back(path);
    for (int n = 2; n <= kLastNumberedCandidate; ++n) {
        candidates.push_back(numbered_pdf_candidate(path, n, stem_fallback));
    }
    FreeNameWrite written = write_file_under_free_name(candidates, bytes);
    if (written.error) {
        return write_failure(path, written.error->os_text);
    }
    // No error and no index means that every candidate already exists.
    if (!written.taken_index) {
        return write_failure(path, "ya existen ese nombre y todas sus variantes de _2 a _999.");
    }
    return candidates[*written.taken_index];
}

Outcome<fs::path> write_pdf_to_chosen_path(const fs::path& chosen, std::string_view bytes,
                                           std::string_view stem_fallback) {
    fs::path path = chosen;
    ensure_pdf_extension(path);
    // "recibo.PDF" is unchanged and gets replaced. "recibo.txt" has become "recibo.pdf", so it
    // takes the free-name road and ends as "recibo_2.pdf" if that file exists.
    if (path != chosen) {
        return write_pdf_to_free_name(path, bytes, stem_fallback);
    }
    if (auto error = replace_file_atomically(path, bytes)) {
        return write_failure(path, error->os_text);
    }
    return path;
}

}  // namespace kestrova
