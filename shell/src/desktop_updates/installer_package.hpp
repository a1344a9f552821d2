#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"

namespace kestrova {

enum class InstallerKind {
    nsis,  // a Windows executable installer ("MZ")
    msi,   // a Windows Installer package (compound file)
};

struct InstallerFile {
    InstallerKind kind;
    std::string bytes;
};

// The installer inside a verified download: the download itself when it is an executable or
// an MSI package, or the first such file inside a zip archive. Anything else is refused.
Outcome<InstallerFile> unpack_installer(std::string_view download);

// What the system is asked to start, as the Windows shell receives it: the file to open and
// one parameter text; `words` holds the same parameters unescaped, for platforms that take an
// argument list.
struct InstallerCommand {
    std::filesystem::path installer;  // the verified file on disk
    std::filesystem::path program;    // the installer itself, or msiexec.exe for a package
    std::vector<std::string> words;
    std::string parameters;
};

// The passive-mode command for an installer written at `installer`. `program_args` are the
// program's own start-up arguments after its path; `system_root` is the Windows system
// folder, empty when it is not known.
Outcome<InstallerCommand> installer_command(InstallerKind kind,
                                            const std::filesystem::path& installer,
                                            const std::vector<std::string>& program_args,
                                            std::string_view install_mode,
                                            std::string_view system_root);

// Quotes one argument so that the Windows command-line rules read it back unchanged.
std::string escape_windows_argument(std::string_view argument);

// Writes the installer into a new private temporary folder and answers its path.
Outcome<std::filesystem::path> write_installer(const InstallerFile& installer,
                                               std::string_view file_stem);

}  // namespace kestrova
