// One primary per user: an flock on a file in the user's runtime folder decides, and the
// primary listens on a Unix socket beside it. The kernel drops the lock with the process, so a
// crashed primary never blocks the next start.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "../logging_settings.hpp"
#include "../single_instance.hpp"

namespace fw {

namespace {

class UnixInstanceLock : public InstanceLock {
  public:
    UnixInstanceLock(int lock_fd, int listen_fd, InstanceMessageHandler handler)
        : lock_fd_(lock_fd), listen_fd_(listen_fd), handler_(std::move(handler)) {
        listener_ = std::thread([this] { listen(); });
    }
    ~UnixInstanceLock() override {
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        if (listener_.joinable()) listener_.join();
        ::close(lock_fd_);
    }

  private:
    void listen() {
        for (;;) {
            int client = ::accept(listen_fd_, nullptr, nullptr);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;  // closed at shutdown
            }
            std::string message;
            char buffer[4096];
            for (;;) {
                ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                message.append(buffer, static_cast<std::size_t>(got));
                if (message.size() > (1u << 20)) break;  // a command line is never this long
            }
            ::close(client);
            auto parsed = nlohmann::json::parse(message, nullptr, false);
            if (!parsed.is_object()) continue;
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
    }

    int lock_fd_;
    int listen_fd_;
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
    auto dir = app_runtime_dir();
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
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
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || !fill_address(address, socket_path) ||
        ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 16) != 0) {
        claim.error =
            "no se pudo escuchar en " + socket_path.string() + ": " + std::strerror(errno);
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return claim;
    }
    ::chmod(socket_path.c_str(), 0600);
    claim.lock = std::make_unique<UnixInstanceLock>(lock_fd, listen_fd, std::move(on_message));
    return claim;
}

std::filesystem::path app_runtime_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return runtime;
    }
    return std::filesystem::temp_directory_path() / ("kestrova-" + std::to_string(::getuid()));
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
