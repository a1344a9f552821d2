#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "installer_package.hpp"
#include "lib/outcome.hpp"

namespace kestrova {

// Starts a verified installer the way this platform opens files. One file per platform.
class InstallerLauncher {
  public:
    virtual ~InstallerLauncher() = default;
    // Empty when the system accepted the start, otherwise the system's error text. The call
    // does not wait for the installer.
    virtual std::optional<std::string> start(const InstallerCommand& command) = 0;
};

std::unique_ptr<InstallerLauncher> make_installer_launcher();

// A new folder only this user can enter, under the system's temporary folder.
Outcome<std::filesystem::path> create_private_temp_folder(std::string_view prefix);

// The Windows system folder when the platform has one, else empty.
std::string windows_system_root();

}  // namespace kestrova
