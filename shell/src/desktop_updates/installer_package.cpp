/*
 * Turns downloaded bytes into an installer on disk and the command that starts it.
 * unpack_installer recognises the bytes by their first few, looking inside a zip when needed, and
 * the kind it finds travels with them: it picks the file ending in write_installer and the
 * command's form in installer_command. The file has to be written before its command is of use,
 * because the command names its path. The command carries its arguments twice, as separate words
 * and as one line escaped for Windows.
 */
#include "installer_package.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "installer_launch.hpp"

namespace kestrova {

namespace {

constexpr std::string_view kExecutableMark = "MZ";
constexpr std::string_view kCompoundFileMark = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kZipMark = "PK";
// Deflate, the method zip tools use, expands a byte at most about 1032 times; no installer
// comes near that.
constexpr zip_uint64_t kMostExpansion = 1032;

// Looks only at the leading bytes, so any file starting with MZ counts as nsis; bytes shorter than
// a mark match nothing.
std::optional<InstallerKind> installer_kind(std::string_view bytes) {
    if (bytes.starts_with(kExecutableMark)) return InstallerKind::nsis;
    if (bytes.starts_with(kCompoundFileMark)) return InstallerKind::msi;
    return std::nullopt;
}

Outcome<InstallerFile> installer_from_zip(std::string_view archive_bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the bytes with the caller: libzip neither copies nor frees them, so they must
    // outlive the archive.
    zip_source_t* source =
        zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return fail("no se pudo leer el archivo zip descargado");
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        std::string reason = zip_error_strerror(&error);
        // Only a successful open takes over the source; after a failure it must be freed here.
        zip_source_free(source);
        zip_error_fini(&error);
        return fail("el archivo zip descargado no se puede abrir: " + reason);
    }
    zip_error_fini(&error);
    // The archive is only read, so it is discarded rather than closed. Declared before each
    // entry's file, it also outlives them.
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, zip_discard);

    zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < entries; ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            continue;
        }
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
        if (name != nullptr && std::strlen(name) > 0 && name[std::strlen(name) - 1] == '/') {
            continue;  // a folder
        }
        // The sizes an archive declares are only its word: one that no compression could
        // reach from the bytes at hand is refused before anything is allocated for it.
        if (stat.size / kMostExpansion > archive_bytes.size()) {
            return fail("el archivo zip descargado declara una entrada imposible de " +
                        std::to_string(stat.size) + " bytes");
        }
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0), zip_fclose);
        if (!file) {
            return fail("no se pudo leer una entrada del archivo zip descargado");
        }
        // What is allocated grows with what really comes out, never ahead of it.
        std::string bytes;
        char chunk[65536];
        while (bytes.size() < stat.size) {
            const auto wanted = std::min<zip_uint64_t>(sizeof chunk, stat.size - bytes.size());
            zip_int64_t read = zip_fread(file.get(), chunk, wanted);
            if (read <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(read));
        }
        if (bytes.size() != stat.size) {
            return fail("no se pudo leer una entrada del archivo zip descargado");
        }
        // The first entry whose content is an installer wins, whatever its name; later ones are
        // not opened.
        if (auto kind = installer_kind(bytes)) {
            return InstallerFile{*kind, std::move(bytes)};
        }
    }
    return fail("el archivo zip descargado no contiene un instalador");
}

std::string join_escaped(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += escape_windows_argument(word);
    }
    return out;
}

}  // namespace

Outcome<InstallerFile> unpack_installer(std::string_view download) {
    if (auto kind = installer_kind(download)) {
        return InstallerFile{*kind, std::string(download)};
    }
    if (download.starts_with(kZipMark)) {
        return installer_from_zip(download);
    }
    return fail("el archivo descargado no es un instalador reconocido");
}

// Follows the rules by which Windows programs commonly split their command line: backslashes are
// plain unless a quote follows them. Empty text needs quotes, or the argument would vanish.
std::string escape_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the waiting backslashes and adds one for the quote: a\"b goes out with three
            // backslashes before its quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

Outcome<InstallerCommand> installer_command(InstallerKind kind,
                                            const std::filesystem::path& installer,
                                            const std::vector<std::string>& program_args,
                                            std::string_view install_mode,
                                            std::string_view system_root) {
    if (install_mode != "passive") {
        return fail("modo de instalacion desconocido: '" + std::string(install_mode) + "'");
    }
    InstallerCommand command;
    command.installer = installer;
    if (kind == InstallerKind::nsis) {
        command.program = installer;
        command.words = {"/P", "/R", "/UPDATE", "/ARGS"};
        command.words.insert(command.words.end(), program_args.begin(), program_args.end());
        command.parameters = join_escaped(command.words);
        return command;
    }
    command.program =
        system_root.empty()
            ? std::filesystem::path("msiexec.exe")
            : std::filesystem::path(std::string(system_root) + "\\System32\\msiexec.exe");
    // Inside a quoted MSI property a quote is written twice.
    std::string launch_args;
    // For the arguments --x and a b, escaping gives --x "a b", doubling gives --x ""a b"", and the
    // word becomes LAUNCHAPPARGS="--x ""a b""".
    for (const auto& arg : program_args) {
        if (!launch_args.empty()) launch_args += ' ';
        for (char c : escape_windows_argument(arg)) {
            launch_args += c;
            if (c == '"') launch_args += '"';
        }
    }
    command.words = {"/i",
                     installer.string(),
                     "/passive",
                     "/promptrestart",
                     "AUTOLAUNCHAPP=True",
                     "LAUNCHAPPARGS=\"" + launch_args + "\""};
    // The property already carries its own quoting; the other words are escaped.
    std::vector<std::string> plain(command.words.begin(), command.words.end() - 1);
    // Takes the property as the last word, so a new word belongs before it.
    command.parameters = join_escaped(plain) + " " + command.words.back();
    return command;
}

Outcome<std::filesystem::path> write_installer(const InstallerFile& installer,
                                               std::string_view file_stem) {
    auto folder = create_private_temp_folder("kestrova-update-");
    if (!folder) {
        return fail("no se pudo crear la carpeta temporal del instalador: " + folder.message());
    }
    std::filesystem::path path =
        *folder /
        (std::string(file_stem) + (installer.kind == InstallerKind::nsis ? ".exe" : ".msi"));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(installer.bytes.data(), static_cast<std::streamsize>(installer.bytes.size()));
    // Closing flushes what is still buffered, so the check below also catches a disk that fills at
    // the end; a failed open shows there too.
    out.close();
    if (!out) {
        std::error_code ignored;
        // The folder was made for this file alone, so it goes as a whole; an error here must not
        // replace the write failure.
        std::filesystem::remove_all(*folder, ignored);
        return fail("no se pudo escribir el instalador en " + path.string());
    }
    return path;
}

}  // namespace kestrova
