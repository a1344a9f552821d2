// Windows: the installer is opened through the Windows shell. Built only by the Windows build.

#include <shellapi.h>
#include <windows.h>

#include <cstdlib>
#include <random>

#include "installer_launch.hpp"

namespace kestrova {

namespace {

// Asks for the length first, then converts into a text of that size. Because the byte count is
// given, no ending zero is counted. Empty text returns early: the system call treats a length of 0
// as an error.
std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Uses the command's program and its single, already escaped parameter line; the separate words
// are not read here. For an MSI the program is msiexec, not the installer.
class ShellLauncher : public InstallerLauncher {
  public:
    std::optional<std::string> start(const InstallerCommand& command) override {
        std::wstring program = command.program.wstring();
        std::wstring parameters = widen(command.parameters);
        auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW));
        // Values up to 32 are the shell's error codes.
        if (result <= 32) {
            return "el sistema no pudo abrir el instalador (codigo " + std::to_string(result) + ")";
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_installer_launcher() {
    return std::make_unique<ShellLauncher>();
}

Outcome<std::filesystem::path> create_private_temp_folder(std::string_view prefix) {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) {
        return fail(error.message());
    }
    std::random_device random;
    // CreateDirectoryW fails when the name exists, so a returned folder is always new. Only a
    // taken name is worth another number; any other error, such as a missing base folder, would
    // likely repeat and ends the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto folder = base / (std::string(prefix) + std::to_string(random()));
        // The user's own temporary folder is already private to the user.
        if (CreateDirectoryW(folder.wstring().c_str(), nullptr)) {
            return folder;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return fail("no se pudo crear una carpeta temporal nueva");
}

std::string windows_system_root() {
    const char* root = std::getenv("SYSTEMROOT");
    return root == nullptr ? std::string() : std::string(root);
}

}  // namespace kestrova
