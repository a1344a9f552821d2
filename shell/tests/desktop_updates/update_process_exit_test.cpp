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
    // Runs the probe and answers its exit status (-1 when it did not exit normally).
    int run_probe(const std::filesystem::path& record, const std::filesystem::path& tmp) {
        std::vector<std::string> args{KESTROVA_UPDATE_INSTALL_PROBE, server_->url("/latest.json"),
                                      project_->pubkey_base64, authority_->ca_certificate.string(),
                                      record.string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string tmpdir = "TMPDIR=" + tmp.string();
        std::vector<char*> envp{tmpdir.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            return -2;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(UpdateProcess, AVerifiedInstallWritesStartsAndEndsWithCodeZero) {
    std::string bytes = "MZ";
    bytes += std::string(4000, '\x90');
    auto release = release_file("installer.exe", bytes, *project_);
    server_->set_routes(
        {{"/latest.json", served(manifest("9.0.0", server_->url("/setup.exe"), release.signature))},
         {"/setup.exe", {{"bodyFile", release.file.string()}, {"piece", 1000}}}});
    testing::TempFolder tmp;
    auto record = tmp.path() / "start.json";
    auto written = tmp.path() / "written";
    std::filesystem::create_directory(written);

    EXPECT_EQ(run_probe(record, written), 0);
    ASSERT_TRUE(std::filesystem::exists(record));
    json start = json::parse(testing::read_file(record));
    std::filesystem::path installer = start["installer"].get<std::string>();
    EXPECT_EQ(installer.parent_path().parent_path(), written);
    EXPECT_EQ(testing::read_file(installer), bytes);
    EXPECT_EQ(start["program"], installer.string());
    EXPECT_EQ(start["words"],
              (json{"/P", "/R", "/UPDATE", "/ARGS", "kestrova://auth/google?status=ok&state=x"}));
}

TEST_F(UpdateProcess, ATamperedDownloadIsNeverWrittenAndTheProcessKeepsRunning) {
    std::string bytes = "MZ";
    bytes += std::string(4000, '\x90');
    auto release = release_file("installer.exe", bytes, *project_);
    bytes[2000] = 'X';
    auto tampered = folder_->path() / "tampered.exe";
    testing::write_file(tampered, bytes);
    server_->set_routes(
        {{"/latest.json", served(manifest("9.0.0", server_->url("/setup.exe"), release.signature))},
         {"/setup.exe", {{"bodyFile", tampered.string()}}}});
    testing::TempFolder tmp;
    auto record = tmp.path() / "start.json";
    auto written = tmp.path() / "written";
    std::filesystem::create_directory(written);

    EXPECT_EQ(run_probe(record, written), 4);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(std::filesystem::is_empty(written));
}

}  // namespace
}  // namespace kestrova
