// The whole install in its own process: the verified installer is written and started through
// the platform layer (recorded), and the process ends with exit code 0.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/update_flow_fixture.hpp"

namespace kestrova {
namespace {

using nlohmann::json;

class UpdateProcess : public testing::UpdateFlow {
  protected:
    // Serves a 9.0.0 release whose download is `served_bytes`, signed over `signed_bytes`.
    void serve_release(const std::string& signed_bytes, const std::string& served_bytes) {
        auto release = release_file("installer.exe", signed_bytes, *project_);
        testing::write_file(release.file, served_bytes);
        server_->set_routes(
            {{"/latest.json",
              served(manifest("9.0.0", server_->url("/setup.exe"), release.signature))},
             {"/setup.exe", {{"bodyFile", release.file.string()}, {"piece", 1000}}}});
    }

    // Runs the probe with its own temporary folder and answers its exit status (-1 when it did
    // not exit normally).
    int run_probe() {
        std::filesystem::create_directory(written_);
        std::vector<std::string> args{KESTROVA_UPDATE_INSTALL_PROBE, server_->url("/latest.json"),
                                      project_->pubkey_base64, authority_->ca_certificate.string(),
                                      record_.string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string tmpdir = "TMPDIR=" + written_.string();
        std::vector<char*> envp{tmpdir.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            return -2;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testing::TempFolder tmp_;
    std::filesystem::path record_ = tmp_.path() / "start.json";  // what would have been started
    std::filesystem::path written_ = tmp_.path() / "written";    // the probe's temporary folder
};

const std::string kInstaller = "MZ" + std::string(4000, '\x90');

TEST_F(UpdateProcess, AVerifiedInstallWritesStartsAndEndsWithCodeZero) {
    serve_release(kInstaller, kInstaller);
    EXPECT_EQ(run_probe(), 0);
    ASSERT_TRUE(std::filesystem::exists(record_));
    json start = json::parse(testing::read_file(record_));
    std::filesystem::path installer = start["installer"].get<std::string>();
    EXPECT_EQ(installer.parent_path().parent_path(), written_);
    EXPECT_EQ(testing::read_file(installer), kInstaller);
    EXPECT_EQ(start["program"], installer.string());
    EXPECT_EQ(start["words"],
              (json{"/P", "/R", "/UPDATE", "/ARGS", "kestrova://auth/google?status=ok&state=x"}));
}

TEST_F(UpdateProcess, ATamperedDownloadIsNeverWrittenAndTheProcessKeepsRunning) {
    std::string tampered = kInstaller;
    tampered[2000] = 'X';
    serve_release(kInstaller, tampered);
    EXPECT_EQ(run_probe(), 4);
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_TRUE(std::filesystem::is_empty(written_));
}

}  // namespace
}  // namespace kestrova
