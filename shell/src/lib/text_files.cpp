#include "text_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "atomic_file.hpp"
#include "text.hpp"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
constexpr const char* kIsFolder = "la ruta es una carpeta, no un archivo.";
constexpr const char* kNotRegularFile =
    "la ruta no es un archivo comun (es un dispositivo, una tuberia o un socket).";
constexpr const char* kTooLarge = "el archivo supera el tamano maximo de 1 GiB.";

std::string error_code_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

// A symbolic link is written through, as truncating it in place would: the file it names is
// replaced and the link stays.
fs::path follow_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) break;
        fs::path link = fs::read_symlink(path, error);
        if (error) break;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return path;
}

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

Outcome<std::string> read_desktop_text_file(std::string_view path) {
    std::string trimmed = trim_white_space(path);
    if (trimmed.empty()) return fail(kEmptyPath);
    if (has_nul(trimmed)) return fail(kPathWithNul);
    const std::string prefix = "No se pudo leer el archivo: ";
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    int fd = ::open(trimmed.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(prefix + os_error_text(errno));
    auto refuse = [&](std::string reason) {
        ::close(fd);
        return fail(prefix + reason);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return refuse(kIsFolder);
    // Devices, FIFOs and sockets can block or never end (/dev/zero).
    if (!S_ISREG(info.st_mode)) return refuse(kNotRegularFile);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxReadableFileBytes) {
        return refuse(kTooLarge);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    while (true) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return refuse(os_error_text(errno));
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
        // A file that keeps growing while it is read is held to the same limit.
        if (bytes.size() > kMaxReadableFileBytes) return refuse(kTooLarge);
    }
    ::close(fd);
    if (!is_valid_utf8(bytes)) return fail(prefix + kNotUtf8);
    return bytes;  // a byte-order mark and the line ends stay as they are
}

Outcome<fs::path> prepare_text_file_target(std::string_view path) {
    std::string trimmed = trim_white_space(path);
    if (trimmed.empty()) return fail(kEmptyPath);
    if (has_nul(trimmed)) return fail(kPathWithNul);
    fs::path target(trimmed);
    if (fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) return fail("No se pudo preparar la carpeta destino: " + error_code_text(error));
    }
    return follow_links(target);
}

Status write_desktop_text_file(std::string_view path, std::string_view contents) {
    auto target = prepare_text_file_target(path);
    if (!target) return target.failure();
    // The old contents stay whole until the new ones are complete on disk.
    if (auto error = replace_file_atomically(*target, contents)) {
        return fail(kSaveFailurePrefix + error->os_text);
    }
    return done();
}

}  // namespace kestrova
