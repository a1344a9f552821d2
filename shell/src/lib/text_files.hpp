#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "outcome.hpp"

namespace kestrova {

// Whole text files read and written for the page, and the path checks every file the shell
// writes shares. Every failure is the Spanish message that the page shows.

inline constexpr const char* kEmptyPath = "Ruta de archivo vacia.";

// Only regular files up to kMaxReadableFileBytes are read; a FIFO, a device or a folder is
// refused without waiting on it. The page tells a missing path from an existing one by the
// failure: one the system refuses to open ends with its error number ("(os error 2)" for a
// missing path), one opened and then refused (folder, device, size, not UTF-8) carries only
// the reason, with no error number. Keep both forms.
inline constexpr std::uint64_t kMaxReadableFileBytes = 1ull << 30;  // 1 GiB
Outcome<std::string> read_desktop_text_file(std::string_view path);
// Replaces the file as a whole: a write that fails leaves the previous contents in place.
Status write_desktop_text_file(std::string_view path, std::string_view contents);
// The file that a write of `path` replaces: the trimmed path, with its missing folders created
// and symbolic links followed. Fails with the whole-file write's messages.
Outcome<std::filesystem::path> prepare_text_file_target(std::string_view path);
inline constexpr const char* kSaveFailurePrefix = "No se pudo guardar el archivo: ";

// A path the page sent with a NUL in it would be cut short at the NUL by the system, and name
// another file than the one shown: such a path is refused with this message.
inline constexpr const char* kPathWithNul = "La ruta contiene un caracter nulo y no se puede usar.";
bool has_nul(std::string_view text);

// The system's description of an error number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace kestrova
