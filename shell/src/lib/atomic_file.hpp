#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whole-file writes that never leave a partly written file under the final name: the bytes go
// to a hidden temporary file in the same folder first, which then takes the final name.
// Failures carry the operating system's error text.
namespace kestrova {

struct FileWriteError {
    std::string os_text;
};

// Replaces whatever file is at `target` (a link itself, not the file it points to), keeping
// the replaced file's permissions.
std::optional<FileWriteError> replace_file_atomically(const std::filesystem::path& target,
                                                      std::string_view bytes);

// The finished file takes the first candidate name at which nothing exists (file, folder or
// link); nothing existing is replaced. The check and the naming are one step. Answers the
// index of the candidate taken, or nullopt when every candidate was taken.
struct FreeNameWrite {
    std::optional<std::size_t> taken_index;
    std::optional<FileWriteError> error;
};
FreeNameWrite write_file_under_free_name(const std::vector<std::filesystem::path>& candidates,
                                         std::string_view bytes);

// How a finished temporary file takes a name that must not exist yet. The first works on
// every POSIX file system with hard links; the others stand in where links are refused
// (FAT or exFAT memory sticks, some network shares).
enum class ExclusiveNaming { hard_link, rename_no_replace, reserve_then_rename };

// For tests: names with one method only, as on a file system that lacks the others.
FreeNameWrite write_file_under_free_name_with(ExclusiveNaming method,
                                              const std::vector<std::filesystem::path>& candidates,
                                              std::string_view bytes);

}  // namespace kestrova
