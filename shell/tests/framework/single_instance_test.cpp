// The single-instance lock on Linux: a later start hands its command line to the running
// instance. Two claims in one process stand for the two starts (the lock is per open file).

#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::string>> starts;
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

}  // namespace
