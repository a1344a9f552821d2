#pragma once

// Test-only pieces for the updater's tests: a certificate authority and minisign keys made at
// test time, a real HTTPS update server on 127.0.0.1, and an application whose updater uses
// them. Nothing here is linked into the program.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop_updates/installer_launch.hpp"
#include "headless_app.hpp"

namespace kestrova::testing {

namespace fs = std::filesystem;

// A fresh folder under the build's temporary area, removed when the object goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs a command through the shell; fails the test (and throws) when it does not exit with 0.
void run_or_throw(const std::string& command);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
std::string base64(const std::string& bytes);

// A minisign key pair made with the minisign tool, without a password.
struct MinisignKeys {
    fs::path public_file;
    fs::path secret_file;
    std::string pubkey_base64;  // Base64 of the public-key file, as the settings carry it
};
MinisignKeys make_minisign_keys(const fs::path& folder, const std::string& name);

enum class SignatureKind { prehashed, legacy };
// Base64 of the signature file that minisign writes for `file`, as manifests carry it.
std::string sign_file(const MinisignKeys& keys, const fs::path& file, SignatureKind kind,
                      const std::string& trusted_comment = "kestrova test");

// A certificate authority made at test time and a server certificate for 127.0.0.1 issued by it.
struct TestAuthority {
    fs::path ca_certificate;
    fs::path server_key;
    fs::path server_certificate;
};
TestAuthority make_test_authority(const fs::path& folder);

// The update server (node) for the life of the object.
class UpdateServer {
  public:
    UpdateServer(const fs::path& folder, const TestAuthority& authority);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url(const std::string& path) const;
    // The same routes over plain http.
    std::string plain_url(const std::string& path) const;
    void set_routes(const nlohmann::json& routes);
    std::vector<std::string> requests() const;

  private:
    fs::path routes_;
    fs::path request_log_;
    pid_t pid_ = -1;
    int port_ = 0;
    int plain_port_ = 0;
};

// A TCP port on 127.0.0.1 where nothing listens.
int closed_port();

// Records what would have been started, instead of starting it.
class RecordingLauncher : public InstallerLauncher {
  public:
    struct Start {
        InstallerCommand command;
        std::string installer_bytes;  // the file's content at the moment of the start
    };
    std::optional<std::string> start(const InstallerCommand& command) override;
    std::vector<Start> starts() const;
    // When set, every start is refused with this text.
    std::optional<std::string> refusal;

  private:
    mutable std::mutex mutex_;
    std::vector<Start> starts_;
};

// A headless application whose exit is recorded instead of ending the test.
class RecordingExitApp : public fw::HeadlessApp {
  public:
    using HeadlessApp::HeadlessApp;
    void exit(int code) override { exit_codes.push_back(code); }
    std::vector<int> exit_codes;
};

// The shipped configuration with other update endpoints (and version, when given).
fw::AppContext test_context(const std::string& primary, const std::string& fallback,
                            const std::string& version = "");

// Registers the shared states and an updater component that trusts `authority` and verifies
// with `pubkey_base64`.
void install_test_updater(fw::App& app, const std::string& pubkey_base64,
                          const fs::path& trust_anchors,
                          std::shared_ptr<InstallerLauncher> launcher);

}  // namespace kestrova::testing
