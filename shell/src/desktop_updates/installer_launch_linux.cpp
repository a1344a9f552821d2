// Linux: a Windows installer is handed to whatever program the desktop opens such files with
// (a compatibility layer, typically), together with the same parameters Windows would get.

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "installer_launch.hpp"

namespace kestrova {

namespace {

// Turns a C free function into a deleter type, so GLib memory is released on early returns too.
// unique_ptr never calls it for null.
template <class T, void (*Free)(T*)>
struct GFree {
    void operator()(T* p) const { Free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree<void, g_free>>;

// The first bytes decide the content type together with the name.
std::string leading_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A shorter file sets the stream's fail state, but gcount still tells what was read. A file
    // that cannot be opened gives an empty text, and the type is then guessed from the name alone.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Fills the handler's command line with the file, as the desktop entry rules describe: %f and
// %F become the path, %u and %U its URI, %% a percent sign, and other codes go away. A command
// line without any file code gets the path at its end.
std::vector<std::string> expand_command_line(const std::vector<std::string>& tokens,
                                             const std::string& path, const std::string& uri) {
    std::vector<std::string> argv;
    bool file_given = false;
    for (const auto& token : tokens) {
        if (token == "%i" || token == "%c" || token == "%k") {
            continue;
        }
        std::string out;
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (token[i] != '%' || i + 1 == token.size()) {
                out += token[i];
                continue;
            }
            // Moves past the code as well, so it is not copied. "--open=%f" with /tmp/k/a.exe
            // becomes "--open=/tmp/k/a.exe", still one word even if the path has blanks.
            char code = token[++i];
            if (code == 'f' || code == 'F') {
                out += path;
                file_given = true;
            } else if (code == 'u' || code == 'U') {
                out += uri;
                file_given = true;
            } else if (code == '%') {
                out += '%';
            }
        }
        argv.push_back(std::move(out));
    }
    if (!file_given) {
        argv.push_back(path);
    }
    return argv;
}

// Looks up the default program for the installer's content type, fills in its command line and
// spawns it. Of the command it uses the installer path and the separate words; the program and the
// escaped parameter line are not read here.
class DefaultHandlerLauncher : public InstallerLauncher {
  public:
    std::optional<std::string> start(const InstallerCommand& command) override {
        const std::string path = command.installer.string();
        const std::string head = leading_bytes(command.installer);
        gboolean uncertain = FALSE;
        GCharPtr type(g_content_type_guess(
            path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain));
        GAppInfo* handler = g_app_info_get_default_for_type(type.get(), FALSE);
        if (handler == nullptr) {
            return "no hay un programa predeterminado para abrir archivos de tipo " +
                   std::string(type.get());
        }
        // The lookup hands over a reference, released here at return. The line read next belongs
        // to the handler, so it is valid only while this holds it.
        std::unique_ptr<GAppInfo, GFree<void, g_object_unref>> handler_ref(handler);
        const char* line = g_app_info_get_commandline(handler);
        if (line == nullptr) {
            return "el programa predeterminado para " + std::string(type.get()) +
                   " no tiene una linea de comando";
        }
        gchar** tokens = nullptr;
        GError* error = nullptr;
        if (!g_shell_parse_argv(line, nullptr, &tokens, &error)) {
            std::string message = error->message;
            g_error_free(error);
            return "la linea de comando del programa predeterminado no se puede leer: " + message;
        }
        std::vector<std::string> token_list;
        for (gchar** t = tokens; *t != nullptr; ++t) {
            token_list.emplace_back(*t);
        }
        g_strfreev(tokens);
        GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        auto argv = expand_command_line(token_list, path, uri ? uri.get() : path);
        // Added after the codes are expanded, so a percent sign in a program argument stays
        // untouched, and left unescaped, since each word is its own argument.
        argv.insert(argv.end(), command.words.begin(), command.words.end());

        // These pointers reach into argv's strings, so argv must not change until the spawn; the
        // null marks the end of the list.
        std::vector<gchar*> raw;
        for (auto& word : argv) {
            raw.push_back(word.data());
        }
        raw.push_back(nullptr);
        const std::string folder = command.installer.parent_path().string();
        if (!g_spawn_async(folder.c_str(), raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                           nullptr, nullptr, &error)) {
            std::string message = error->message;
            g_error_free(error);
            return message;
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_installer_launcher() {
    return std::make_unique<DefaultHandlerLauncher>();
}

Outcome<std::filesystem::path> create_private_temp_folder(std::string_view prefix) {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) {
        return fail(error.message());
    }
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X in place and creates the folder with access for its owner alone,
    // so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(std::strerror(errno));
    }
    return std::filesystem::path(pattern);
}

// Empty makes installer_command name msiexec.exe without a folder.
std::string windows_system_root() { return {}; }

}  // namespace kestrova
