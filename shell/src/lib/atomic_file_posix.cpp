#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "atomic_file.hpp"
#include "text_files.hpp"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

FileWriteError error_from(int error_number) { return FileWriteError{os_error_text(error_number)}; }

struct TempFile {
    fs::path path;
};

std::string random_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[40];
    std::snprintf(text, sizeof text, "%d-%u-%08llx", static_cast<int>(getpid()), counter++,
                  static_cast<unsigned long long>(generator() & 0xffffffffULL));
    return text;
}

std::optional<FileWriteError> write_bytes(int fd, std::string_view bytes) {
    const char* cursor = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return error_from(errno);
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

// The name is given only to a file whose bytes have reached the disk.
std::optional<FileWriteError> sync_and_close(int fd) {
    std::optional<FileWriteError> failure;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        failure = error_from(errno);
    }
    if (::close(fd) != 0 && !failure && errno != EINTR) {
        failure = error_from(errno);
    }
    return failure;
}

constexpr std::string_view kTempPrefix = ".kestrova-";
constexpr std::string_view kTempSuffix = ".part";

// The process that named a temporary file, read back from its name; 0 when the name is not
// one of ours.
pid_t temp_owner(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return 0;
    name.remove_prefix(kTempPrefix.size());
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end == name.data() || *end != '-' || pid <= 0) return 0;
    return pid;
}

// Temporary files whose writer died (a crash, a power cut) hold a copy of some file's
// contents under a name nobody looks at: remove them. A file of a live process, ours or
// another's, or of a process we may not signal (another user), is left alone.
void remove_stale_temps(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
    if (error) return;
    const pid_t self = ::getpid();
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const pid_t owner = temp_owner(name);
        if (owner == 0 || owner == self) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        ::unlink(entry.path().c_str());
    }
}

struct OpenTemp {
    fs::path path;
    int fd;
};

// A new hidden file beside `target`, open for writing. It is created with `exact_mode` (or the
// usual 0666 narrowed by the umask): narrowing the mode afterwards would come too late for
// another user who opened it in between.
std::variant<OpenTemp, FileWriteError> open_temp_beside(const fs::path& target,
                                                        std::optional<mode_t> exact_mode) {
    const fs::path folder = target.parent_path();
    remove_stale_temps(folder);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Short and hidden whatever the final name is, so it never exceeds the name limit.
        fs::path temp =
            folder / (std::string(kTempPrefix) + random_suffix() + std::string(kTempSuffix));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        exact_mode.value_or(0666));
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return error_from(errno);
        }
        // The umask may have narrowed the mode further; a replaced file keeps its own exactly.
        // Widening is safe here: nobody else can have opened the file yet.
        if (exact_mode) (void)::fchmod(fd, *exact_mode);
        return OpenTemp{std::move(temp), fd};
    }
    return error_from(EEXIST);
}

// A hidden file beside `target`, holding all the bytes, closed. Removed again on failure.
std::variant<TempFile, FileWriteError> write_temp_beside(const fs::path& target,
                                                         std::string_view bytes,
                                                         std::optional<mode_t> exact_mode) {
    auto opened = open_temp_beside(target, exact_mode);
    if (auto* error = std::get_if<FileWriteError>(&opened)) return *error;
    auto& temp = std::get<OpenTemp>(opened);
    auto failure = write_bytes(temp.fd, bytes);
    if (failure) {
        ::close(temp.fd);
    } else {
        failure = sync_and_close(temp.fd);
    }
    if (failure) {
        ::unlink(temp.path.c_str());
        return *failure;
    }
    return TempFile{std::move(temp.path)};
}

// The bits the umask takes from a new file's 0666. Read from the process's status, since
// asking umask() means setting it, which would race with other threads creating files.
mode_t process_umask() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

// The permission bits a replacing file takes: the replaced file's, never its set-user or
// set-group bits (a file rewritten by this program is no program of anyone's); none for a
// new file.
std::optional<mode_t> replaced_mode(const fs::path& target) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 0777;
    }
    return std::nullopt;
}

// Makes the new name itself durable; the file is complete by then, so a failure here is no
// failure of the save.
void sync_folder_of(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

enum class Claim { claimed, taken, unsupported, failed };

struct ClaimAnswer {
    Claim claim;
    int error_number = 0;
};

bool means_unsupported(int error_number) {
    return error_number == EPERM || error_number == ENOTSUP || error_number == EOPNOTSUPP ||
           error_number == ENOSYS || error_number == EINVAL;
}

ClaimAnswer claim_name(ExclusiveNaming method, const fs::path& temp, const fs::path& name) {
    switch (method) {
        case ExclusiveNaming::hard_link: {
            if (::link(temp.c_str(), name.c_str()) == 0) {
                ::unlink(temp.c_str());
                return {Claim::claimed};
            }
            break;
        }
        case ExclusiveNaming::rename_no_replace: {
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) ==
                0) {
                return {Claim::claimed};
            }
            break;
        }
        case ExclusiveNaming::reserve_then_rename: {
            // The empty reservation holds the name against other writers until the finished
            // file replaces it.
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) break;
            ::close(fd);
            if (::rename(temp.c_str(), name.c_str()) == 0) {
                return {Claim::claimed};
            }
            int error_number = errno;
            ::unlink(name.c_str());
            return {Claim::failed, error_number};
        }
    }
    int error_number = errno;
    if (error_number == EEXIST || error_number == ENOTEMPTY) {
        return {Claim::taken, error_number};
    }
    if (method != ExclusiveNaming::reserve_then_rename && means_unsupported(error_number)) {
        return {Claim::unsupported, error_number};
    }
    return {Claim::failed, error_number};
}

FreeNameWrite write_free(ExclusiveNaming method, bool may_fall_back,
                         const std::vector<fs::path>& candidates, std::string_view bytes) {
    FreeNameWrite answer;
    if (candidates.empty()) {
        return answer;
    }
    auto temp = write_temp_beside(candidates.front(), bytes, std::nullopt);
    if (auto* error = std::get_if<FileWriteError>(&temp)) {
        answer.error = *error;
        return answer;
    }
    const fs::path temp_path = std::get<TempFile>(temp).path;
    for (std::size_t i = 0; i < candidates.size();) {
        ClaimAnswer claim = claim_name(method, temp_path, candidates[i]);
        switch (claim.claim) {
            case Claim::claimed:
                sync_folder_of(candidates[i]);
                answer.taken_index = i;
                return answer;
            case Claim::taken:
                ++i;
                continue;
            case Claim::unsupported:
                if (may_fall_back) {
                    method = method == ExclusiveNaming::hard_link
                                 ? ExclusiveNaming::rename_no_replace
                                 : ExclusiveNaming::reserve_then_rename;
                    continue;  // the same candidate again, named the other way
                }
                [[fallthrough]];
            case Claim::failed:
                ::unlink(temp_path.c_str());
                answer.error = error_from(claim.error_number);
                return answer;
        }
    }
    ::unlink(temp_path.c_str());
    return answer;
}

}  // namespace

std::optional<FileWriteError> replace_file_atomically(const fs::path& target,
                                                      std::string_view bytes) {
    auto started = start_file_replacement(target);
    if (auto* error = std::get_if<FileWriteError>(&started)) return *error;
    auto& replacement = std::get<FileReplacement>(started);
    if (auto error = replacement.append(bytes)) return error;
    return replacement.finish();
}

std::variant<FileReplacement, FileWriteError> start_file_replacement(const fs::path& target) {
    const mode_t final_mode = replaced_mode(target).value_or(0666 & ~process_umask());
    // Readable by the user alone while it fills: a copy of a whole backup may sit there for
    // minutes, and one the program could not remove would stay. It gets the final mode when
    // finished, just before it takes the name.
    auto opened = open_temp_beside(target, mode_t{0600});
    if (auto* error = std::get_if<FileWriteError>(&opened)) return *error;
    auto& temp = std::get<OpenTemp>(opened);
    return FileReplacement(target, std::move(temp.path), temp.fd, final_mode);
}

void remove_abandoned_temps(const fs::path& folder) { remove_stale_temps(folder); }

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      final_mode_(other.final_mode_) {}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    ::unlink(temp_.c_str());
}

std::optional<FileWriteError> FileReplacement::append(std::string_view bytes) {
    if (fd_ < 0) return error_from(EBADF);
    auto failure = write_bytes(fd_, bytes);
    if (failure) abandon();
    return failure;
}

std::optional<FileWriteError> FileReplacement::finish() {
    if (fd_ < 0) return error_from(EBADF);
    // Only the user could open the file so far; widening now shows nobody a partial file.
    // A file system without modes (a FAT memory stick) refuses, and the file is saved anyway.
    (void)::fchmod(fd_, static_cast<mode_t>(final_mode_));
    if (auto failure = sync_and_close(std::exchange(fd_, -1))) {
        ::unlink(temp_.c_str());
        return failure;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        int error_number = errno;
        ::unlink(temp_.c_str());
        return error_from(error_number);
    }
    sync_folder_of(target_);
    return std::nullopt;
}

FreeNameWrite write_file_under_free_name(const std::vector<fs::path>& candidates,
                                         std::string_view bytes) {
    return write_free(ExclusiveNaming::hard_link, true, candidates, bytes);
}

FreeNameWrite write_file_under_free_name_with(ExclusiveNaming method,
                                              const std::vector<fs::path>& candidates,
                                              std::string_view bytes) {
    return write_free(method, false, candidates, bytes);
}

}  // namespace kestrova
