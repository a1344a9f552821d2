/*
 * Opens paths, folders and web links with the system, shows the folder and file pickers, and
 * registers the commands through which the page reaches these and the text file reads and writes.
 * A command's lambda decodes its arguments, calls the function that does the work and turns the
 * outcome into JSON: null for a plain action, text where there is something to return. The first
 * failure ends the command and goes back unchanged. A write in pieces starts with begin, continues
 * with append and ends with commit or abort, all tied together by the id that begin returns.
 */
#include "file_commands.hpp"

#include <filesystem>
#include <system_error>

#include "command_table.hpp"
#include "lib/command_args.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"
#include "text_file_writes.hpp"

namespace kestrova {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Starts in lower case because path_answer joins it to a caller's prefix that ends in a colon.
constexpr const char* kPathNotText = "la ruta no es texto UTF-8 valido";

// The folder a file would sit in, taken from the text alone; empty when there is none (a
// root, or a bare name whose folder would be the shell's own working folder).
fs::path parent_from_text(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // With trailing slashes gone, "/a/b/" gives "/a"; parent_path() on the unstripped text would
    // give "/a/b", the entry itself. The loop stops at one character so that "/" stays a root
    // instead of becoming empty.
    fs::path path(text);
    fs::path parent = path.parent_path();
    // The parent of a root is the root itself, so equality means that nothing lies above. A bare
    // "a.pdf" differs from its parent, which is already empty, and gives the same empty answer.
    if (parent == path) return {};
    return parent;
}

// A dialog closed without a choice is a success that holds no value, which keeps it apart from a
// failure. Callers test the Outcome first and the optional inside it second.
Outcome<std::optional<std::string>> path_answer(const std::optional<fs::path>& chosen,
                                                const char* failure_prefix) {
    if (!chosen) return std::optional<std::string>{};
    std::string text = chosen->string();
    // A path that is not UTF-8 could not travel to the page and back unchanged.
    if (!is_valid_utf8(text)) return fail(std::string(failure_prefix) + kPathNotText);
    return std::optional<std::string>{std::move(text)};
}

fw::DialogRequest dialog_request(std::string title, const std::optional<std::string>& initial) {
    fw::DialogRequest request;
    request.title = std::move(title);
    if (initial) {
        std::string start = trim_white_space(*initial);
        // Text of white space alone leaves directory unset, just as a missing initial path does.
        // The pickers have already refused NUL characters by this point.
        if (!start.empty()) request.directory = fs::path(start);
    }
    return request;
}

json null_or_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

// Trimming comes before the empty check, so a path made of blanks is refused as empty. The opener
// returns a text only when it fails, so entering the last if is the error case.
Status open_desktop_path(fw::App& app, std::string_view path) {
    std::string trimmed = trim_white_space(path);
    if (trimmed.empty()) return fail(kEmptyPath);
    // System calls that take C strings stop at the first NUL, so "/a\0b" could open "/a" instead
    // of what was asked for.
    if (has_nul(trimmed)) return fail(kPathWithNul);
    if (auto error = app.opener().open_path(fs::path(trimmed))) {
        return fail("No se pudo abrir el archivo: " + *error);
    }
    return done();
}

Status open_desktop_containing_folder(fw::App& app, std::string_view path) {
    std::string trimmed = trim_white_space(path);
    if (trimmed.empty()) return fail(kEmptyPath);
    if (has_nul(trimmed)) return fail(kPathWithNul);
    std::error_code ignored;
    // A folder is opened itself; for anything else its parent is opened, so "/docs/a.pdf" leads to
    // "/docs". The error_code overload does not throw on a missing or unreadable path but answers
    // false, so the parent is still tried.
    fs::path target = fs::is_directory(fs::path(trimmed), ignored) ? fs::path(trimmed)
                                                                   : parent_from_text(trimmed);
    // A bare "a.pdf" that is not a folder ends here, before the opener could be handed an empty
    // path.
    if (target.empty()) return fail("No se pudo determinar la carpeta del archivo.");
    if (auto error = app.opener().open_path(target)) {
        return fail("No se pudo abrir la carpeta: " + *error);
    }
    return done();
}

Status open_desktop_external_url(fw::App& app, std::string_view url) {
    std::string trimmed = trim_white_space(url);
    if (trimmed.empty()) return fail("URL vacia.");
    auto parsed = parse_url(trimmed);
    if (!parsed) return fail("URL invalida.");
    // The system picks a program by the URL's scheme, so file and custom schemes must stop here.
    // The comparison can be exact because the parser gives the scheme in lower case: text that
    // begins with "HTTPS:" passes too.
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return fail("Solo se permiten URLs http:// o https://.");
    }
    // The normalised form is what was checked, so it is what the browser gets.
    if (auto error = app.opener().open_url(parsed->href())) {
        return fail("No se pudo abrir la URL: " + *error);
    }
    return done();
}

Outcome<std::optional<std::string>> pick_desktop_directory(
    fw::App& app, const std::optional<std::string>& initial_path) {
    // Refused before any dialog appears; having no initial path at all is fine.
    if (initial_path && has_nul(*initial_path)) return fail(kPathWithNul);
    auto chosen =
        app.dialogs().pick_folder(dialog_request("Elegir carpeta para PDFs", initial_path));
    return path_answer(chosen, "No se pudo resolver la carpeta seleccionada: ");
}

Outcome<std::optional<std::string>> pick_desktop_file(
    fw::App& app, const std::optional<std::string>& initial_path) {
    if (initial_path && has_nul(*initial_path)) return fail(kPathWithNul);
    auto request = dialog_request("Elegir backup de Kestrova", initial_path);
    // The filter only guides the dialog. The chosen path is not compared with it afterwards, so
    // callers cannot count on a json file.
    request.filters.push_back(fw::FileFilter{"Backup Kestrova", {"json"}});
    auto chosen = app.dialogs().pick_file(request);
    return path_answer(chosen, "No se pudo resolver el archivo seleccionado: ");
}

// Each command name stands both in its row and in the decode calls of its lambda, so a rename has
// to change them together. The lambdas capture nothing and get the app on each call, so the rows
// keep no state between calls.
void add_file_commands(std::vector<CommandSpec>& table) {
    table.push_back({"desktop_open_path", CommandRun::immediate,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto path = decode_text(args, "path", "desktop_open_path");
                         if (!path) return path.failure();
                         auto opened = open_desktop_path(app, *path);
                         if (!opened) return opened.failure();
                         return json(nullptr);
                     }});
    table.push_back({"desktop_open_containing_folder", CommandRun::immediate,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto path = decode_text(args, "path", "desktop_open_containing_folder");
                         if (!path) return path.failure();
                         auto opened = open_desktop_containing_folder(app, *path);
                         if (!opened) return opened.failure();
                         return json(nullptr);
                     }});
    table.push_back({"desktop_open_external_url", CommandRun::immediate,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto url = decode_text(args, "url", "desktop_open_external_url");
                         if (!url) return url.failure();
                         auto opened = open_desktop_external_url(app, *url);
                         if (!opened) return opened.failure();
                         return json(nullptr);
                     }});
    table.push_back({"desktop_pick_directory", CommandRun::immediate,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto initial =
                             decode_optional_text(args, "initialPath", "desktop_pick_directory");
                         if (!initial) return initial.failure();
                         // Two layers are opened here: `initial` says whether decoding worked, and
                         // `*initial` is the optional path, which may hold nothing.
                         auto chosen = pick_desktop_directory(app, *initial);
                         if (!chosen) return chosen.failure();
                         return null_or_text(*chosen);
                     }});
    table.push_back({"desktop_pick_file", CommandRun::immediate,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto initial =
                             decode_optional_text(args, "initialPath", "desktop_pick_file");
                         if (!initial) return initial.failure();
                         auto chosen = pick_desktop_file(app, *initial);
                         if (!chosen) return chosen.failure();
                         return null_or_text(*chosen);
                     }});
    // Whole files can be large (a backup of busy years): they are read and written away from
    // the window's thread.
    table.push_back({"desktop_read_text_file", CommandRun::task,
                     [](const json& args, fw::App&) -> Outcome<json> {
                         auto path = decode_text(args, "path", "desktop_read_text_file");
                         if (!path) return path.failure();
                         auto text = read_desktop_text_file(*path);
                         if (!text) return text.failure();
                         return json(std::move(text).value());
                     }});
    table.push_back({"desktop_write_text_file", CommandRun::task,
                     [](const json& args, fw::App&) -> Outcome<json> {
                         auto path = decode_text(args, "path", "desktop_write_text_file");
                         if (!path) return path.failure();
                         // Both arguments are decoded before the write starts, so a bad "contents"
                         // leaves the target file untouched.
                         auto contents = decode_text(args, "contents", "desktop_write_text_file");
                         if (!contents) return contents.failure();
                         auto written = write_desktop_text_file(*path, *contents);
                         if (!written) return written.failure();
                         return json(nullptr);
                     }});
    // The same write in pieces, for texts too large to cross from the page in one message.
    table.push_back({"desktop_begin_text_file_write", CommandRun::task,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto path = decode_text(args, "path", "desktop_begin_text_file_write");
                         if (!path) return path.failure();
                         auto id = begin_desktop_text_file_write(app, *path);
                         if (!id) return id.failure();
                         // This id, 32 hexadecimal characters, is what the page sends back as
                         // "writeId" in the three commands below.
                         return json(std::move(id).value());
                     }});
    // A piece carries no position, so the page has to wait for each answer before it sends the
    // next one. A piece that is too large or fails to be written ends the whole write and removes
    // its temporary file; the page must then begin again, not resend the piece.
    table.push_back({"desktop_append_text_file_write", CommandRun::task,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto id = decode_text(args, "writeId", "desktop_append_text_file_write");
                         if (!id) return id.failure();
                         auto contents =
                             decode_text(args, "contents", "desktop_append_text_file_write");
                         if (!contents) return contents.failure();
                         auto appended = append_desktop_text_file_write(app, *id, *contents);
                         if (!appended) return appended.failure();
                         return json(nullptr);
                     }});
    // The id leaves the table before the file is finished, so it is spent even when the commit
    // fails, and a retry starts from begin.
    table.push_back({"desktop_commit_text_file_write", CommandRun::task,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto id = decode_text(args, "writeId", "desktop_commit_text_file_write");
                         if (!id) return id.failure();
                         auto committed = commit_desktop_text_file_write(app, *id);
                         if (!committed) return committed.failure();
                         return json(nullptr);
                     }});
    // An id that is unknown or already finished still succeeds, so the page may abort after a
    // failed append or commit without tracking which ids are open.
    table.push_back({"desktop_abort_text_file_write", CommandRun::task,
                     [](const json& args, fw::App& app) -> Outcome<json> {
                         auto id = decode_text(args, "writeId", "desktop_abort_text_file_write");
                         if (!id) return id.failure();
                         auto aborted = abort_desktop_text_file_write(app, *id);
                         if (!aborted) return aborted.failure();
                         return json(nullptr);
                     }});
}

}  // namespace kestrova
