// desktop_install_pending_update against a real HTTPS server and real minisign signatures.
// The application's exit and the installer's start are recorded instead of happening.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>

#include "support/update_flow_fixture.hpp"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::SignatureKind;
using testing::UpdateFlow;

// Path of the manifest that the app asks for first; check_in gives it a second address at
// /fallback/latest.json, for which no route is set.
const std::string kPrimary = "/primary/latest.json";
const std::string kDownload = "/downloads/kestrova-2.0.0.exe";

// "MZ" is the magic number that opens a Windows executable, which the text file refused further
// down lacks. The filler letter depends on the position and the index starts at 2, so
// installer_bytes(5) gives "MZcde". A size below 2 still gives "MZ".
std::string installer_bytes(std::size_t size) {
    std::string bytes = "MZ";
    for (std::size_t i = bytes.size(); i < size; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// The percent is passed in and not worked out here, because it is not always received / total: the
// overlong download below expects 255 for 300 of 100 bytes.
std::string progress(int percent, int received, int total) {
    return "Descarga updater en progreso: " + std::to_string(percent) + "% (" +
           std::to_string(received) + " / " + std::to_string(total) + " bytes).";
}

// The tests share one path: a signed release is served and checked in, which leaves an update
// pending, and then desktop_install_pending_update downloads, verifies and starts it. The outcome
// is read from the reply, the log lines, the starts held by launcher_ and the exit codes held by
// app_.
class UpdateInstall : public UpdateFlow {
  protected:
    void SetUp() override {
        UpdateFlow::SetUp();
        // Everything the updater writes lands here, so a test can see that nothing did.
        temp_ = std::make_unique<testing::TempFolder>();
        // POSIX temporary folder lookups, std::filesystem::temp_directory_path among them, read
        // TMPDIR. It has to be set before an install runs, or nothing_written() would look at a
        // folder the updater never uses.
        setenv("TMPDIR", temp_->path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        UpdateFlow::TearDown();
    }

    // Serves the release with the given download route options and checks it in; the
    // manifest names `address`, or the download route over https when it is empty.
    void check_in(const Release& release, json download_route = json::object(),
                  std::string address = {}) {
        // Set last, so the release's own file is served whatever the caller put in the route; the
        // route is a by-value copy, which leaves the caller's case table untouched.
        download_route["bodyFile"] = release.file.string();
        if (address.empty()) address = server_->url(kDownload);
        server_->set_routes({{kPrimary, served(manifest("2.0.0", address, release.signature))},
                             {kDownload, download_route}});
        // Comes after the routes are in place, since the check that follows fetches the manifest
        // from them.
        make_app(server_->url(kPrimary), server_->url("/fallback/latest.json"));
        auto reply = call("desktop_check_for_updates");
        // ASSERT_TRUE returns from this helper only, so after a failed check the calling test
        // still runs on to its install.
        ASSERT_TRUE(reply.ok) << reply.value;
    }

    // The update log lines written by the install, oldest first.
    std::vector<std::string> install_lines() {
        auto lines = log_lines();
        // Lines from the update check come earlier in the log and are skipped. Without a start
        // line the result is empty, so a comparison fails on its contents and not on a bad
        // iterator.
        auto start = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Inicio de instalacion desktop");
        });
        return std::vector<std::string>(start, lines.end());
    }

    bool nothing_written() { return std::filesystem::is_empty(temp_->path()); }

    std::unique_ptr<testing::TempFolder> temp_;
};

// A line is due when the percent reaches the next multiple of 25, not 25 points after the last
// line. With pieces of 100 the first line comes at 30% and the next at 50%, not 55% or more; 80%
// then covers the 75 mark. A single piece of 1000 passes all four marks at once and gives one
// line.
TEST_F(UpdateInstall, ProgressLinesForThreePieceSizesThenTheInstallerStartsAndTheProgramEnds) {
    const std::string bytes = installer_bytes(1000);
    auto release = release_file("installer.exe", bytes, *project_);
    struct Case {
        int piece;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {50,
         {progress(25, 250, 1000), progress(50, 500, 1000), progress(75, 750, 1000),
          progress(100, 1000, 1000)}},
        {100,
         {progress(30, 300, 1000), progress(50, 500, 1000), progress(80, 800, 1000),
          progress(100, 1000, 1000)}},
        {1000, {progress(100, 1000, 1000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        // A new recorder for each round, so that the count of one start below covers this piece
        // size alone.
        launcher_ = std::make_shared<testing::RecordingLauncher>();
        check_in(release, {{"piece", c.piece}});
        auto reply = call("desktop_install_pending_update");
        ASSERT_TRUE(reply.ok) << reply.value;
        // Success carries no data: the reply value is JSON null.
        EXPECT_EQ(reply.value, nullptr);

        std::vector<std::string> expected = {
            "Inicio de instalacion desktop para v2.0.0. Target: linux."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("Descarga updater completada. Preparando instalador.");
        EXPECT_EQ(install_lines(), expected);

        auto starts = launcher_->starts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].installer_bytes, bytes);
        // The installer is run directly, with no other program in front of it.
        EXPECT_EQ(starts[0].command.program, starts[0].command.installer);
        EXPECT_EQ(starts[0].command.installer.extension(), ".exe");
        EXPECT_EQ(starts[0].command.parameters, "/P /R /UPDATE /ARGS");
        // One exit, with code 0, and the slot is left empty because the update has been used up.
        EXPECT_EQ(app_->exit_codes, std::vector<int>{0});
        EXPECT_FALSE(update_pending());
    }
}

// With no total there is no percent to give. The first of the three pieces logs its 300 bytes, and
// the pieces that bring the count to 600 and 900 log nothing.
TEST_F(UpdateInstall, WithoutContentLengthOneStartLineThenOnlyTheCompletion) {
    auto release = release_file("installer.exe", installer_bytes(900), *project_);
    check_in(release, {{"piece", 300}, {"length", "none"}});
    auto reply = call("desktop_install_pending_update");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(install_lines(), (std::vector<std::string>{
                                   "Inicio de instalacion desktop para v2.0.0. Target: linux.",
                                   "Descarga updater iniciada. Bytes recibidos hasta ahora: 300.",
                                   "Descarga updater completada. Preparando instalador."}));
}

// The percent may pass 100 but stops at 255. The pieces give 100, 200 and 300%, the last shown as
// 255; the fourth would be 400%, also held at 255, so it adds no line. All 400 bytes still reach
// the installer, not just the 100 announced.
TEST_F(UpdateInstall, MoreBytesThanAnnouncedKeepStepsOf25Beyond100UpTo255) {
    auto release = release_file("installer.exe", installer_bytes(400), *project_);
    check_in(release, {{"piece", 100}, {"length", 100}});
    auto reply = call("desktop_install_pending_update");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(install_lines(),
              (std::vector<std::string>{"Inicio de instalacion desktop para v2.0.0. Target: linux.",
                                        progress(100, 100, 100), progress(200, 200, 100),
                                        progress(255, 300, 100),
                                        "Descarga updater completada. Preparando instalador."}));
    ASSERT_EQ(launcher_->starts().size(), 1u);
    EXPECT_EQ(launcher_->starts()[0].installer_bytes.size(), 400u);
}

// A legacy minisign signature covers the file's bytes themselves, while a prehashed one covers
// their BLAKE2b hash, so the verifier has to tell the two kinds apart.
TEST_F(UpdateInstall, LegacySignaturesAreAccepted) {
    auto release =
        release_file("installer.exe", installer_bytes(700), *project_, SignatureKind::legacy);
    check_in(release);
    auto reply = call("desktop_install_pending_update");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(launcher_->starts().size(), 1u);
}

TEST_F(UpdateInstall, FailuresLeaveNothingOnDiskAndTheUpdatePendingAgain) {
    const std::string bytes = installer_bytes(1000);
    // Same bytes as the genuine release, so the key is the only thing that can cause the refusal.
    auto by_other = release_file("other.exe", bytes, *other_);
    auto genuine = release_file("genuine.exe", bytes, *project_);
    auto tampered_file = folder_->path() / "tampered.exe";
    std::string tampered = bytes;
    // Flips one bit, turning the 'g' at index 500 into 'G'. The size and the "MZ" start stay as
    // they were, which leaves the signature as the only check that can notice.
    tampered[500] ^= 0x20;
    testing::write_file(tampered_file, tampered);
    // Signed with the project's key, so it passes verification and is turned down for its content.
    auto text = release_file("notes.txt", "solo texto, ningun instalador", *project_);

    struct Case {
        const char* name;
        Release release;
        json route;
        const char* reason;
        std::string address = {};  // the manifest's download address; the https one when empty
    };
    const Case cases[] = {
        {"signed by another key", by_other, json::object(), "otra clave"},
        {"tampered file",
         {tampered_file, genuine.signature},
         json::object(),
         "la firma no corresponde al archivo descargado"},
        {"download refused", genuine, json{{"status", 404}}, "estado HTTP 404"},
        {"download cut", genuine, json{{"hangUpAfter", 100}}, "la descarga fallo"},
        {"not an installer", text, json::object(), "no es un instalador reconocido"},
        // The same server and file over plain http: anyone on the way could swap the bytes.
        {"download address on plain http", genuine, json::object(), "no usa https",
         server_->plain_url(kDownload)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // check_in expects the check to succeed in every case, the plain http address included, so
        // each refusal comes from the install.
        check_in(c.release, c.route, c.address);
        auto reply = call("desktop_install_pending_update");
        ASSERT_FALSE(reply.ok);
        std::string message = reply.value.get<std::string>();
        EXPECT_TRUE(message.starts_with("No se pudo instalar la actualizacion pendiente: "))
            << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // The text given to the caller is also the newest log line, recorded at error level.
        EXPECT_EQ(log_lines().back(), message);
        EXPECT_EQ(records().back().level, logging::Level::error);
        // The install takes the update out of its slot and has to put it back on failure, or the
        // user could not try again without a new check.
        EXPECT_TRUE(update_pending());
        EXPECT_TRUE(nothing_written());
        EXPECT_TRUE(launcher_->starts().empty());
        EXPECT_TRUE(app_->exit_codes.empty());
    }

    // Pending again means a second install tries again, and now the server has it right.
    server_->set_routes(
        {{kPrimary, served(manifest("2.0.0", server_->url(kDownload), genuine.signature))},
         {kDownload, {{"bodyFile", genuine.file.string()}}}});
    check_in(genuine);
    ASSERT_TRUE(call("desktop_install_pending_update").ok);
    // The failing rounds used this same launcher, so a count of one also confirms that none of
    // them started anything.
    EXPECT_EQ(launcher_->starts().size(), 1u);
}

// The exit must follow a successful start. Here download and signature are good and only the start
// fails, so the program keeps running and the update goes back into its slot.
TEST_F(UpdateInstall, AStartTheSystemRefusesDoesNotEndTheProgram) {
    auto release = release_file("installer.exe", installer_bytes(300), *project_);
    launcher_->refusal = "no hay un programa predeterminado";
    check_in(release);
    auto reply = call("desktop_install_pending_update");
    ASSERT_FALSE(reply.ok);
    // The message is built in layers: the command's prefix, the step that failed, then the
    // system's own reason.
    EXPECT_EQ(reply.value,
              "No se pudo instalar la actualizacion pendiente: no se pudo iniciar el instalador: "
              "no hay un programa predeterminado");
    EXPECT_TRUE(app_->exit_codes.empty());
    EXPECT_TRUE(update_pending());
    EXPECT_TRUE(nothing_written());  // the verified copy is cleared away again
}

TEST_F(UpdateInstall, AZipHoldingTheInstallerStartsTheInstallerInside) {
    const std::string inner = installer_bytes(600);
    zip_error_t error;
    zip_error_init(&error);
    auto archive_path = folder_->path() / "update.zip";
    int code = 0;
    zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    // The source neither copies nor frees the buffer (last argument 0), and libzip reads it when
    // the archive is closed, so inner has to outlive zip_close.
    zip_file_add(archive, "kestrova-setup.exe",
                 zip_source_buffer(archive, inner.data(), inner.size(), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    zip_error_fini(&error);
    // Signing has to wait for zip_close, which writes the archive to disk. The signature covers
    // the zip as a whole, not the installer inside it.
    Release release{archive_path,
                    testing::sign_file(*project_, archive_path, SignatureKind::prehashed)};
    check_in(release);
    auto reply = call("desktop_install_pending_update");
    ASSERT_TRUE(reply.ok) << reply.value;
    ASSERT_EQ(launcher_->starts().size(), 1u);
    EXPECT_EQ(launcher_->starts()[0].installer_bytes, inner);
}

TEST_F(UpdateInstall, TheProgramsOwnArgumentsFollowTheInstallerParameters) {
    auto release = release_file("installer.exe", installer_bytes(300), *project_);
    server_->set_routes(
        {{kPrimary, served(manifest("2.0.0", server_->url(kDownload), release.signature))},
         {kDownload, {{"bodyFile", release.file.string()}}}});
    // Built by hand instead of through check_in, because this test needs its own command line. The
    // updater must then be installed on the new app before the first command is called.
    app_ = std::make_unique<testing::RecordingExitApp>(
        testing::test_context(server_->url(kPrimary), server_->url("/fallback/latest.json")),
        std::vector<std::string>{"/opt/kestrova/kestrova-desktop", "--modo", "con espacio"});
    testing::install_test_updater(*app_, project_->pubkey_base64, authority_->ca_certificate,
                                  launcher_);
    ASSERT_TRUE(call("desktop_check_for_updates").ok);
    ASSERT_TRUE(call("desktop_install_pending_update").ok);
    ASSERT_EQ(launcher_->starts().size(), 1u);
    const auto command = launcher_->starts()[0].command;
    // The program path, the first argument, is left out. words holds each argument raw, while
    // parameters joins them into one string and quotes the one with a space so that it stays a
    // single argument.
    EXPECT_EQ(command.words,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--modo", "con espacio"}));
    EXPECT_EQ(command.parameters, "/P /R /UPDATE /ARGS --modo \"con espacio\"");
}

// The release is signed with the wrong key so that the install fails and must put the update back.
// The slot has to break between the taking out and the putting back, hence the slow download and
// the sleep: 150 ms falls inside the server's 300 ms pause.
TEST_F(UpdateInstall, ABrokenSlotWhenPuttingTheUpdateBackLosesIt) {
    auto by_other = release_file("other.exe", installer_bytes(300), *other_);
    // The server holds the download until the slot has been broken.
    check_in(by_other, {{"piece", 100}, {"pauseMs", 300}});
    fw::CommandReply reply;
    std::thread install([&] { reply = call("desktop_install_pending_update"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    try {
        // Throwing while the guard is alive releases the lock during unwinding, and that marks the
        // slot as broken for later users.
        auto held = app_->state<PendingDesktopUpdate>().slot.lock();
        throw std::runtime_error("a thread fails while holding the slot");
    } catch (const std::runtime_error&) {
    }
    // reply is written by the other thread and may be read only after the join.
    install.join();
    ASSERT_FALSE(reply.ok);
    // The caller learns that the update could not be put back, while the log still ends with the
    // reason the install itself failed.
    EXPECT_EQ(reply.value, "No se pudo restaurar el estado de la actualizacion pendiente.");
    EXPECT_TRUE(log_lines().back().starts_with("No se pudo instalar la actualizacion pendiente: "));
}

}  // namespace
}  // namespace kestrova
