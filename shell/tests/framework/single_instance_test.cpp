// The single-instance lock on Linux: a later start hands its command line to the running
// instance. Two claims in one process stand for the two starts (the lock is per open file).

#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::string>> starts;

    fw::InstanceMessageHandler handler() {
        return [this](std::vector<std::string> args, std::string) {
            std::lock_guard lock(mutex);
            starts.push_back(std::move(args));
            arrived.notify_all();
        };
    }
    // A generous bound that only catches a message that never comes.
    bool wait_for_starts(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30),
                                [&] { return starts.size() >= count; });
    }
};

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-single-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path dir_;
};

TEST_F(SingleInstance, ALaterStartHandsOverItsArgumentsEvenWhenTheyAreNotUtf8) {
    const std::string id = "com.example.single-instance-test";
    Received received;
    auto primary = fw::claim_single_instance(id, {"/opt/kestrova/kestrova-desktop"}, "/",
                                             [&](std::vector<std::string> args, std::string) {
                                                 std::lock_guard lock(received.mutex);
                                                 received.starts.push_back(std::move(args));
                                                 received.arrived.notify_all();
                                             });
    ASSERT_TRUE(primary.lock) << primary.error.value_or("");

    const std::string callback = "kestrova://auth/google?status=ok&state=abc";
    auto second =
        fw::claim_single_instance(id, {"/opt/kestrova/kestrova-desktop", "--\xff\xfe", callback},
                                  "/home/caja", [](std::vector<std::string>, std::string) {});
    EXPECT_TRUE(second.forwarded) << second.error.value_or("");
    EXPECT_FALSE(second.lock);

    std::unique_lock lock(received.mutex);
    ASSERT_TRUE(received.arrived.wait_for(lock, std::chrono::seconds(5),
                                          [&] { return !received.starts.empty(); }));
    ASSERT_EQ(received.starts[0].size(), 3u);
    EXPECT_EQ(received.starts[0][0], "/opt/kestrova/kestrova-desktop");
    EXPECT_EQ(received.starts[0][1], "--\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(received.starts[0][2], callback);
}

// Clients that connect and then say nothing hold up neither the listener nor a later start:
// more of them than the listener's queue holds, all still open while the later start runs.
TEST_F(SingleInstance, IdleClientsNeverHoldUpALaterStart) {
    const std::string id = "com.example.single-instance-test";
    Received received;
    auto primary = fw::claim_single_instance(id, {"primero"}, "/", received.handler());
    ASSERT_TRUE(primary.lock) << primary.error.value_or("");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir_ / (id + ".sock")).string();
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    std::vector<int> idle;
    for (int i = 0; i < 21; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        // Non-blocking, so a full queue shows as a failed connect instead of a stuck test.
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        idle.push_back(fd);
    }
    auto second = std::async(std::launch::async, [&] {
        return fw::claim_single_instance(id, {"segundo"}, "/", [](auto, auto) {});
    });
    bool finished = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const bool arrived = finished && received.wait_for_starts(1);
    for (int fd : idle) ::close(fd);  // also frees a listener stuck on them, so the test ends
    ASSERT_TRUE(finished) << "the later start hung";
    auto claim = second.get();
    EXPECT_TRUE(claim.forwarded) << claim.error.value_or("");
    ASSERT_TRUE(arrived) << "the message did not reach the running instance";
    EXPECT_EQ(received.starts[0], std::vector<std::string>{"segundo"});
}

// Without XDG_RUNTIME_DIR: a fresh temporary folder stands for /tmp and a fresh home for the
// user's, so the real ones are never touched.
class SingleInstanceWithoutRuntimeDir : public SingleInstance {
  protected:
    void SetUp() override {
        SingleInstance::SetUp();
        ::unsetenv("XDG_RUNTIME_DIR");
        save("TMPDIR", (dir_ / "tmp").string());
        save("HOME", (dir_ / "home").string());
        save("XDG_CACHE_HOME", "");
        std::filesystem::create_directories(dir_ / "tmp");
        std::filesystem::create_directories(dir_ / "home");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        SingleInstance::TearDown();
    }
    void save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::filesystem::path shared() const {
        return dir_ / "tmp" / ("kestrova-" + std::to_string(::getuid()));
    }
    std::filesystem::path cache() const {
        return dir_ / "home" / ".cache" / ("kestrova-" + std::to_string(::getuid()));
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    char text[16];
    std::snprintf(text, sizeof text, "%o", info.st_mode & 07777);
    return text;
}

TEST_F(SingleInstanceWithoutRuntimeDir, TheSharedFolderIsUsedOnlyWhenItIsTheUsersOwnAndPrivate) {
    const std::string id = "com.example.single-instance-test";
    const std::string lock_name = id + ".lock";
    {
        // Missing: made private and used.
        auto primary = fw::claim_single_instance(id, {"a"}, "/", [](auto, auto) {});
        ASSERT_TRUE(primary.lock) << primary.error.value_or("");
        EXPECT_EQ(mode_of(shared()), "700");
        EXPECT_TRUE(std::filesystem::exists(shared() / lock_name));
    }

    // Taken first in any of these ways, the shared name is left as it is and the user's cache
    // folder holds the lock instead, where a second start of the same user finds it.
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"open to all",
         [&] {
             std::filesystem::create_directory(shared());
             ::chmod(shared().c_str(), 0777);
         }},
        {"a link to a private folder",
         [&] {
             std::filesystem::create_directory(dir_ / "elsewhere");
             ::chmod((dir_ / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir_ / "elsewhere", shared());
         }},
        {"a file", [&] { std::ofstream(shared()) << "x"; }},
    };
    if (::geteuid() == 0) {  // only the superuser can give a folder away
        cases.push_back({"another user's, mode 0700", [&] {
                             std::filesystem::create_directory(shared());
                             ::chmod(shared().c_str(), 0700);
                             ASSERT_EQ(::chown(shared().c_str(), 65534, 65534), 0);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(shared());
        std::filesystem::remove_all(dir_ / "elsewhere");
        c.make();
        const std::string before = mode_of(shared());
        Received received;
        auto primary = fw::claim_single_instance(id, {"primero"}, "/", received.handler());
        ASSERT_TRUE(primary.lock) << primary.error.value_or("");
        EXPECT_FALSE(std::filesystem::exists(shared() / lock_name));
        EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere" / lock_name));
        EXPECT_EQ(mode_of(shared()), before);
        EXPECT_TRUE(std::filesystem::exists(cache() / lock_name));
        EXPECT_EQ(mode_of(cache()), "700");

        // A second start finds it there, even once the shared name has come free.
        std::filesystem::remove_all(shared());
        auto second = fw::claim_single_instance(id, {"segundo"}, "/", [](auto, auto) {});
        EXPECT_TRUE(second.forwarded) << second.error.value_or("");
        ASSERT_TRUE(received.wait_for_starts(1));
        EXPECT_EQ(received.starts[0], std::vector<std::string>{"segundo"});
        std::filesystem::remove_all(cache());
    }
}

}  // namespace
