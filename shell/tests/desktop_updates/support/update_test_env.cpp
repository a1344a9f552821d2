/*
 * Builds the real surroundings the update tests run in: temporary folders, keys and certificates
 * made with the minisign and openssl command-line tools, and a node process that serves updates
 * over https and http. The tests talk to that process through files: it reads its routes from one,
 * appends requests to another and announces its ports in a third. The rest prepares an application
 * context and registers the updater's states and component in an application.
 */
#include "update_test_env.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/app_config.hpp"
#include "desktop_updates/update_state.hpp"
#include "desktop_updates/updater.hpp"

namespace kestrova::testing {

namespace {

// Inside single quotes the shell treats every character literally except the quote itself, so a
// quote closes the string, adds an escaped one and reopens it: a'b becomes 'a'\''b'.
std::string shell_quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

TempFolder::TempFolder() {
    std::random_device random;
    auto base = fs::path(KESTROVA_TEST_TMP);
    fs::create_directories(base);
    for (;;) {
        path_ = base / ("t" + std::to_string(random()));
        // create_directory returns false when the name is already taken, so a clash simply draws
        // another number; real errors throw and end the loop.
        if (fs::create_directory(path_)) {
            break;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path_, ignored);
}

void run_or_throw(const std::string& command) {
    // The status also covers a command killed by a signal. Output is discarded, so the exception
    // carries just the command text.
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    // A file that cannot be opened reads as an empty string, not as an error.
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    // The stream is flushed and closed on return, so a tool started next sees the whole content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64(const std::string& bytes) {
    // The length from sodium counts the terminating zero: 3 bytes need 5 characters here, and 4
    // remain after the resize.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

MinisignKeys make_minisign_keys(const fs::path& folder, const std::string& name) {
    MinisignKeys keys{folder / (name + ".pub"), folder / (name + ".key"), {}};
    // -W leaves the secret key without a password and -f overwrites old files, so the tool never
    // stops to ask.
    run_or_throw("minisign -G -W -f -p " + shell_quoted(keys.public_file) + " -s " +
                 shell_quoted(keys.secret_file));
    keys.pubkey_base64 = base64(read_file(keys.public_file));
    return keys;
}

std::string sign_file(const MinisignKeys& keys, const fs::path& file, SignatureKind kind,
                      const std::string& trusted_comment) {
    fs::path signature = file.string() + ".minisig";
    // Removing an earlier signature keeps a stale one from being read back for a file that was
    // written again under the same name.
    fs::remove(signature);
    run_or_throw(std::string("minisign -S ") + (kind == SignatureKind::legacy ? "-l " : "") +
                 "-s " + shell_quoted(keys.secret_file) + " -m " + shell_quoted(file) + " -x " +
                 shell_quoted(signature) + " -t " + shell_quoted(trusted_comment));
    return base64(read_file(signature));
}

// The order is fixed by the tools: the authority's certificate first, then the server's key and
// request, then the authority signs that request.
TestAuthority make_test_authority(const fs::path& folder) {
    TestAuthority authority{folder / "ca.pem", folder / "server.key", folder / "server.pem"};
    auto ca_key = folder / "ca.key";
    auto request = folder / "server.csr";
    auto extensions = folder / "server.ext";
    // Clients match an IP address against subjectAltName, not against the subject. The extensions
    // are given in a file because they are not part of the request created below.
    write_file(extensions,
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    run_or_throw(
        "openssl req -x509 " + ec + "-keyout " + shell_quoted(ca_key) + " -out " +
        shell_quoted(authority.ca_certificate) +
        " -days 2 -subj '/CN=Kestrova Test Authority'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    run_or_throw("openssl req " + ec + "-keyout " + shell_quoted(authority.server_key) + " -out " +
                 shell_quoted(request) + " -subj /CN=127.0.0.1");
    run_or_throw("openssl x509 -req -in " + shell_quoted(request) + " -CA " +
                 shell_quoted(authority.ca_certificate) + " -CAkey " + shell_quoted(ca_key) +
                 " -CAcreateserial -days 2 -extfile " + shell_quoted(extensions) + " -out " +
                 shell_quoted(authority.server_certificate));
    return authority;
}

UpdateServer::UpdateServer(const fs::path& folder, const TestAuthority& authority)
    : routes_(folder / "routes.json"), request_log_(folder / "requests.log") {
    // Routes and log exist before the process starts, so it finds both files at once and
    // requests() can be called at any time.
    set_routes(nlohmann::json::object());
    write_file(request_log_, "");
    fs::path port_file = folder / "port";
    std::vector<std::string> argv{"node",
                                  KESTROVA_UPDATE_SERVER_SCRIPT,
                                  routes_.string(),
                                  authority.server_key.string(),
                                  authority.server_certificate.string(),
                                  port_file.string(),
                                  request_log_.string()};
    // The spawn call takes mutable pointers ended by a null. They point into argv's strings, so
    // argv must not change from here on.
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", nullptr, nullptr, raw.data(), environ) != 0) {
        throw std::runtime_error("node could not be started");
    }
    // The port file doubles as the ready signal. 500 rounds of 10 ms allow the server about five
    // seconds to start.
    for (int i = 0; i < 500 && !fs::exists(port_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(port_file)) {
        throw std::runtime_error("the update server did not start");
    }
    std::istringstream ports(read_file(port_file));
    // The file holds the https port first and the plain http port second.
    ports >> port_ >> plain_port_;
}

UpdateServer::~UpdateServer() {
    // The guard matters because kill with the initial -1 would signal every process the user may
    // signal. Waiting afterwards reaps the child and ensures it is gone before its folder is
    // removed.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string UpdateServer::plain_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

std::string UpdateServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateServer::set_routes(const nlohmann::json& routes) {
    fs::path temporary = routes_.string() + ".tmp";
    write_file(temporary, routes.dump());
    // Renaming replaces the file in one step, so the server reads either the old routes or the new
    // ones, never half a file.
    fs::rename(temporary, routes_);
}

std::vector<std::string> UpdateServer::requests() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(request_log_));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back; that has to
    // happen before the close.
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);  // never listened: connections are refused
    return ntohs(address.sin_port);
}

std::optional<std::string> RecordingLauncher::start(const InstallerCommand& command) {
    std::lock_guard lock(mutex_);
    // A refused start is recorded as well, since the entry is added before refusal is returned.
    starts_.push_back(Start{command, read_file(command.installer)});
    return refusal;
}

std::vector<RecordingLauncher::Start> RecordingLauncher::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

fw::AppContext test_context(const std::string& primary, const std::string& fallback,
                            const std::string& version) {
    fw::AppContext context = app_context();
    context.updater.endpoints = {primary, fallback};
    // An empty version keeps the one from the shipped configuration.
    if (!version.empty()) {
        context.version = version;
    }
    return context;
}

void install_test_updater(fw::App& app, const std::string& pubkey_base64,
                          const fs::path& trust_anchors,
                          std::shared_ptr<InstallerLauncher> launcher) {
    // The pending slot and the other update states are registered separately from the component,
    // so a test can have the states without an updater.
    register_update_states(app.states());
    auto component = std::make_unique<UpdaterComponent>();
    component->pubkey = pubkey_base64;
    component->launcher = std::move(launcher);
    component->trust_anchors = trust_anchors;
    app.states().manage(std::move(component));
}

}  // namespace kestrova::testing
