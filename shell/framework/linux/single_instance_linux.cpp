// One primary per user: an flock on a file in the user's runtime folder decides, and the
// primary listens on a Unix socket beside it. The kernel drops the lock with the process, so a
// crashed primary never blocks the next start.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "../logging_settings.hpp"
#include "../single_instance.hpp"

namespace fw {

namespace {

// A later start writes one message and closes. A client that sends nothing, or too slowly,
// must not hold up the others: every connection is watched at once and given a time limit.
constexpr auto kClientTimeLimit = std::chrono::seconds(5);
constexpr std::size_t kMostClients = 64;
constexpr std::size_t kMostMessageBytes = 1u << 20;  // a command line is never this long

struct Client {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::string message;
};

class UnixInstanceLock : public InstanceLock {
  public:
    UnixInstanceLock(int lock_fd, int listen_fd, int stop_read, int stop_write,
                     InstanceMessageHandler handler)
        : lock_fd_(lock_fd),
          listen_fd_(listen_fd),
          stop_read_(stop_read),
          stop_write_(stop_write),
          handler_(std::move(handler)) {
        listener_ = std::thread([this] { listen(); });
    }
    ~UnixInstanceLock() override {
        char wake = 0;
        (void)!::write(stop_write_, &wake, 1);
        if (listener_.joinable()) listener_.join();
        ::close(listen_fd_);
        ::close(stop_read_);
        ::close(stop_write_);
        ::close(lock_fd_);
    }

  private:
    void listen() {
        std::vector<Client> clients;
        std::vector<pollfd> watched;
        for (;;) {
            watched.clear();
            watched.push_back({stop_read_, POLLIN, 0});
            watched.push_back({listen_fd_, POLLIN, 0});
            for (const auto& client : clients) watched.push_back({client.fd, POLLIN, 0});

            auto now = std::chrono::steady_clock::now();
            auto wait = std::chrono::milliseconds(-1);
            for (const auto& client : clients) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(client.deadline - now);
                left = std::max(left, std::chrono::milliseconds(0));
                if (wait.count() < 0 || left < wait) wait = left;
            }
            int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && watched[0].revents != 0) break;  // shutting down

            // Read what arrived before accepting more, so the indexes still match.
            now = std::chrono::steady_clock::now();
            std::vector<Client> kept;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                Client& client = clients[i];
                bool finished = false;
                if (ready > 0 && watched[i + 2].revents != 0) finished = read_from(client);
                if (finished) {
                    ::close(client.fd);
                    deliver(client.message);
                } else if (now >= client.deadline) {
                    ::close(client.fd);  // too slow: dropped without a word
                } else {
                    kept.push_back(std::move(client));
                }
            }
            clients = std::move(kept);

            if (ready > 0 && watched[1].revents != 0) {
                for (;;) {
                    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) break;
                    if (clients.size() >= kMostClients) {
                        // The oldest makes room: it has had the longest to speak.
                        ::close(clients.front().fd);
                        clients.erase(clients.begin());
                    }
                    clients.push_back(
                        {fd, std::chrono::steady_clock::now() + kClientTimeLimit, {}});
                }
            }
        }
        for (const auto& client : clients) ::close(client.fd);
    }

    // True when the client has finished: it closed its side, failed, or sent too much.
    static bool read_from(Client& client) {
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(client.fd, buffer, sizeof buffer);
            if (got > 0) {
                client.message.append(buffer, static_cast<std::size_t>(got));
                if (client.message.size() > kMostMessageBytes) return true;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            return true;
        }
    }

    void deliver(const std::string& message) {
        auto parsed = nlohmann::json::parse(message, nullptr, false);
        if (!parsed.is_object()) return;
        std::vector<std::string> args;
        std::string cwd;
        if (parsed["args"].is_array()) {
            for (const auto& a : parsed["args"]) {
                if (a.is_string()) args.push_back(a.get<std::string>());
            }
        }
        if (parsed["cwd"].is_string()) cwd = parsed["cwd"].get<std::string>();
        handler_(std::move(args), std::move(cwd));
    }

    int lock_fd_;
    int listen_fd_;
    int stop_read_;
    int stop_write_;
    InstanceMessageHandler handler_;
    std::thread listener_;
};

bool fill_address(sockaddr_un& address, const std::filesystem::path& path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool forward(const std::filesystem::path& socket_path, const std::string& payload) {
    sockaddr_un address;
    if (!fill_address(address, socket_path)) return false;
    // The primary may hold the lock but not listen yet: give it a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // A primary that does not take the message in time is treated as not answering,
        // instead of this start waiting for ever (connect waits too when its queue is full).
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::size_t sent = 0;
            while (sent < payload.size()) {
                ssize_t n = ::write(fd, payload.data() + sent, payload.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(fd);
            return sent == payload.size();
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& identifier,
                                    const std::vector<std::string>& args, const std::string& cwd,
                                    InstanceMessageHandler on_message) {
    InstanceClaim claim;
    auto runtime = app_runtime_dir();
    if (!runtime) {
        claim.error = "no hay una carpeta privada del usuario para el bloqueo de instancia unica";
        return claim;
    }
    const auto& dir = *runtime;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);  // a runtime folder named but not made yet
    auto lock_path = dir / (identifier + ".lock");
    auto socket_path = dir / (identifier + ".sock");

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        claim.error = "no se pudo abrir " + lock_path.string() + ": " + std::strerror(errno);
        return claim;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        nlohmann::json message{{"args", args}, {"cwd", cwd}};
        // A command line need not be UTF-8; a byte that is not goes over as U+FFFD instead of
        // ending this start with a fault before it reaches the running instance.
        if (!forward(socket_path,
                     message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
            claim.error = "la instancia en ejecucion no respondio en " + socket_path.string();
        } else {
            claim.forwarded = true;
        }
        return claim;
    }
    // We own the lock, so any socket file left here belongs to a dead primary.
    ::unlink(socket_path.c_str());
    sockaddr_un address;
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int stop[2] = {-1, -1};
    if (listen_fd < 0 || !fill_address(address, socket_path) ||
        ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 16) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        claim.error =
            "no se pudo escuchar en " + socket_path.string() + ": " + std::strerror(errno);
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return claim;
    }
    ::chmod(socket_path.c_str(), 0600);
    claim.lock = std::make_unique<UnixInstanceLock>(lock_fd, listen_fd, stop[0], stop[1],
                                                    std::move(on_message));
    return claim;
}

namespace {

// Only this user can reach the folder: a real folder (not a link to one), owned by the user,
// mode 0700. A folder someone else made first, however it is named, fails this.
bool is_private_folder(const std::filesystem::path& dir) {
    struct stat info {};
    return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 07777) == 0700;
}

// Makes the folder when it is missing, then checks it; an existing folder is never changed.
bool private_folder_at(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        (void)::chmod(dir.c_str(), 0700);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        return false;
    }
    return is_private_folder(dir);
}

}  // namespace

std::optional<std::filesystem::path> app_runtime_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::filesystem::path(runtime);
    }
    const std::string name = "kestrova-" + std::to_string(::getuid());
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
        cache = std::filesystem::path(xdg) / name;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        cache = std::filesystem::path(home) / ".cache" / name;
    }
    // Once the cache folder has stood in, it stays the place: a later start must find the
    // running one there even if the shared name has come free since.
    if (!cache.empty() && is_private_folder(cache)) return cache;
    std::error_code error;
    auto shared = std::filesystem::temp_directory_path(error);
    if (!error && private_folder_at(shared / name)) return shared / name;
    // The shared temporary folder is open to every user: when the name there is taken by
    // anything but our own private folder, the user's cache folder holds the lock instead.
    if (cache.empty()) return std::nullopt;
    std::filesystem::create_directories(cache.parent_path(), error);
    if (private_folder_at(cache)) return cache;
    return std::nullopt;
}

std::filesystem::path app_data_dir(const std::string& identifier) {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return std::filesystem::path(data) / identifier;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / identifier;
    }
    return std::filesystem::temp_directory_path() / identifier;
}

}  // namespace fw
