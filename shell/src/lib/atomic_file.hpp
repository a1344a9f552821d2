#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// The same replacement for contents that arrive in pieces: each piece goes to the temporary
// file as it comes, and the file takes the final name only when finished. One that is dropped
// unfinished (or whose append or finish fails) removes its temporary file, so the final name
// never shows a part of the contents.
class FileReplacement {
  public:
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temp_path() const { return temp_; }
    bool open() const { return fd_ >= 0; }

    // After a failure the replacement is over: its temporary file is gone.
    std::optional<FileWriteError> append(std::string_view bytes);
    // Brings the bytes to the disk and gives them the final name.
    std::optional<FileWriteError> finish();
    void abandon();

  private:
    friend std::variant<FileReplacement, FileWriteError> start_file_replacement(
        const std::filesystem::path& target);
    FileReplacement(std::filesystem::path target, std::filesystem::path temp, int fd,
                    unsigned final_mode)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), final_mode_(final_mode) {}

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    unsigned final_mode_;  // permission bits the file takes when finished
};

// Creates the temporary file beside `target`, readable and writable by the user alone; the
// finished file takes the replaced file's permission bits (as replace_file_atomically keeps
// them), or a new file's usual ones.
std::variant<FileReplacement, FileWriteError> start_file_replacement(
    const std::filesystem::path& target);

// Removes the temporary files in `folder` whose writer has ended (a crash, a kill): a later
// start of the program calls it for the folders its earlier run was writing into.
void remove_abandoned_temps(const std::filesystem::path& folder);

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
