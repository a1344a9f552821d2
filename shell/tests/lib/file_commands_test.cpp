/*
 * Sends file, folder, URL and picker commands through the real dispatcher of a headless app and
 * checks the replies, the files on disk and the calls that reach the system. Each test gets its
 * own folder, and fakes stand in for the dialogs and the opener; the test shares their logs, to
 * read what was asked and to set the next answer or failure. Two tests call the write function
 * directly in a forked child, because they need a process-wide file-size limit that must not
 * affect the runner.
 */
#include "lib/file_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "fake_plugins.hpp"
#include "lib/app.hpp"
#include "lib/app_config.hpp"
#include "lib/command_table.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeDialogLog;
using testing::FakeDialogs;
using testing::FakeOpener;
using testing::FakeOpenerLog;

// Returns an empty string for a missing file as well as for an empty one, so a test that cares
// about the difference has to check existence or the listing too.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class FileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders. The folder is removed first because ids are reused and an aborted run
        // may have left one behind.
        dir = fs::temp_directory_path() /
              ("kestrova-files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        register_shared_states(app.states());
    }
    void TearDown() override { fs::remove_all(dir); }

    // An empty optional means that no command of this name was handled. It is recorded as a test
    // failure and turned into a failed reply, so the caller can go on without reading an empty
    // optional.
    fw::CommandReply call(const std::string& name, json args) {
        auto reply = app.call(dispatch_command, name, std::move(args));
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or(fw::CommandReply::failure("not handled"));
    }
    // Returns the error text for comparison. A reply that is not a string is dumped as JSON, so
    // the mismatch shows what came back instead of throwing.
    std::string failure(const std::string& name, json args) {
        auto reply = call(name, std::move(args));
        EXPECT_FALSE(reply.ok) << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    // Every file in the test folder, so stray temporary files show up.
    std::vector<std::string> listing() {
        // The walk also yields folders, and its order is unspecified; sorting makes the result
        // comparable with a fixed list.
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            names.push_back(fs::relative(entry.path(), dir).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    // Both logs must be declared before app: members are initialised in declaration order, and the
    // app's fakes take these pointers.
    std::shared_ptr<FakeOpenerLog> opened = std::make_shared<FakeOpenerLog>();
    std::shared_ptr<FakeDialogLog> dialogs = std::make_shared<FakeDialogLog>();
    fw::HeadlessApp app{app_context(),
                        {"kestrova-desktop"},
                        std::make_unique<FakeDialogs>(dialogs),
                        std::make_unique<FakeOpener>(opened)};
};

TEST_F(FileCommands, BlankPathsFailInEveryPathCommand) {
    // The last value is a no-break space followed by an ideographic space, so a check limited to
    // ASCII blanks would let it through as a path.
    for (const char* blank : {"", "   ", " \t\n", "\u00a0\u3000"}) {
        EXPECT_EQ(failure("desktop_open_path", {{"path", blank}}), "Ruta de archivo vacia.");
        EXPECT_EQ(failure("desktop_open_containing_folder", {{"path", blank}}),
                  "Ruta de archivo vacia.");
        EXPECT_EQ(failure("desktop_read_text_file", {{"path", blank}}), "Ruta de archivo vacia.");
        EXPECT_EQ(failure("desktop_write_text_file", {{"path", blank}, {"contents", "x"}}),
                  "Ruta de archivo vacia.");
    }
    EXPECT_TRUE(opened->opened.empty());
}

TEST_F(FileCommands, WriteThenReadRoundTripsAccentedTextExactly) {
    const std::string texts[] = {
        "Almac\u00e9n \u00d1and\u00fa: caf\u00e9, a\u00f1o, \u00bfqu\u00e9? \u00a1s\u00ed! \u20ac",
        "",
        "\ufeffcon BOM\r\nl\u00edneas CRLF\r\n\U0001F600\n",
    };
    auto path = dir / "backup.json";
    for (const auto& text : texts) {
        // The path is padded on purpose. If it were not trimmed, the file would get another name,
        // and the direct read of the plain path below would not find the text.
        auto wrote = call("desktop_write_text_file",
                          {{"path", "  " + path.string() + "\n"}, {"contents", text}});
        ASSERT_TRUE(wrote.ok) << wrote.value.dump();
        EXPECT_TRUE(wrote.value.is_null());
        EXPECT_EQ(read_bytes(path), text);  // UTF-8 bytes, no BOM added, line ends unchanged
        auto read = call("desktop_read_text_file", {{"path", path.string()}});
        ASSERT_TRUE(read.ok) << read.value.dump();
        EXPECT_EQ(read.value, text);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

TEST_F(FileCommands, ReadFailsOnInvalidUtf8AndMissingFiles) {
    // 0xe9 opens a three-byte sequence in UTF-8, but a semicolon follows it, so decoding has to
    // fail instead of returning altered text.
    auto latin1 = dir / "latin1.csv";
    write_bytes(latin1, "caf\xe9;a\xf1o\n");  // single-byte code page
    EXPECT_EQ(failure("desktop_read_text_file", {{"path", latin1.string()}}),
              "No se pudo leer el archivo: stream did not contain valid UTF-8");

    auto missing = failure("desktop_read_text_file", {{"path", (dir / "nope.json").string()}});
    EXPECT_EQ(missing, "No se pudo leer el archivo: No such file or directory (os error 2)");
}

TEST_F(FileCommands, APathWithANulIsRefusedInEveryCommandThatTakesOne) {
    const std::string kRefusal = "La ruta contiene un caracter nulo y no se puede usar.";
    // Cut at the NUL, these would read /etc/hostname and write "a" in the test folder.
    const std::string cut_read = std::string("/etc/hostname\0.json", 19);
    // The length 6 covers the NUL and the five characters of ".json". Without an explicit length
    // the string would end at the NUL, and the test would pass an ordinary path.
    const std::string cut_write = (dir / "a").string() + std::string("\0.json", 6);
    EXPECT_EQ(failure("desktop_read_text_file", {{"path", cut_read}}), kRefusal);
    EXPECT_EQ(failure("desktop_write_text_file", {{"path", cut_write}, {"contents", "x"}}),
              kRefusal);
    EXPECT_EQ(failure("desktop_open_path", {{"path", cut_read}}), kRefusal);
    EXPECT_EQ(failure("desktop_open_containing_folder", {{"path", cut_write}}), kRefusal);
    EXPECT_EQ(failure("desktop_pick_directory", {{"initialPath", cut_write}}), kRefusal);
    EXPECT_EQ(failure("desktop_pick_file", {{"initialPath", cut_write}}), kRefusal);
    // A refusal alone is not enough: these checks show that no shortened path was written, opened
    // or offered to a dialog before the error came back.
    EXPECT_TRUE(listing().empty());
    EXPECT_TRUE(opened->opened.empty());
    EXPECT_TRUE(dialogs->requests.empty());
}

// What is not a regular file is refused at once, without waiting on it or reading it: a FIFO
// with no writer, a device that never ends, a folder, and a file above the size limit.
TEST_F(FileCommands, ReadRefusesWhatIsNotARegularFileOrIsTooLarge) {
    const std::string prefix = "No se pudo leer el archivo: ";
    const std::string not_regular =
        prefix + "la ruta no es un archivo comun (es un dispositivo, una tuberia o un socket).";
    auto fifo = dir / "tuberia.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto big = dir / "enorme.json";  // sparse: takes no room on the disk
    write_bytes(big, "");
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(big, kMaxReadableFileBytes + 1);
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), not_regular},
        {"/dev/zero", not_regular},
        {"/dev/null", not_regular},
        {dir.string(), prefix + "la ruta es una carpeta, no un archivo."},
        {big.string(), prefix + "el archivo supera el tamano maximo de 1 GiB."},
    };
    for (const auto& [path, message] : cases) {
        // The call runs on another thread so that this one can notice a hang. The lambda takes its
        // own copy of path.
        auto read = std::async(std::launch::async, [&, path = path] {
            return failure("desktop_read_text_file", {{"path", path}});
        });
        // Only a hang guard: a read that waits for a writer is released here so the test ends.
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Opening the write end frees a reader stuck in open, and closing it again gives that
            // reader end of file. O_NONBLOCK makes this open fail at once when nobody is reading,
            // so the guard cannot hang itself.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << path << " blocked the read";
        }
        EXPECT_EQ(read.get(), message) << path;
    }

    // Just under the limit is still read (and then judged as text).
    write_bytes(big, "hola");
    auto read = call("desktop_read_text_file", {{"path", big.string()}});
    ASSERT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value, "hola");
}

TEST_F(FileCommands, WriteCreatesTheWholeMissingFolderChain) {
    // None of a, b and c exists yet, so creating just the last folder would fail.
    auto path = dir / "a" / "b" / "c" / "backup.json";
    ASSERT_TRUE(call("desktop_write_text_file", {{"path", path.string()}, {"contents", "{}"}}).ok);
    EXPECT_EQ(read_bytes(path), "{}");
}

TEST_F(FileCommands, WriteReplacesAnExistingFileAndKeepsItsPermissions) {
    auto path = dir / "backup.json";
    // The old text is longer than the new one, so a write in place without truncation would leave
    // a visible tail. Mode 0640 also differs from the 0644 that a new file usually gets under
    // umask 022.
    write_bytes(path, "contenido viejo y largo, mas largo que el nuevo");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(
        call("desktop_write_text_file", {{"path", path.string()}, {"contents", "nuevo"}}).ok);
    EXPECT_EQ(read_bytes(path), "nuevo");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

// The replaced file's permission bits are kept; set-user and set-group bits never are.
TEST_F(FileCommands, WriteKeepsPermissionBitsButNeverSetUserOrSetGroupBits) {
    // Each expected mode is the old one masked with 0777: 06775 becomes 0775, and 01644 loses its
    // sticky bit and becomes 0644. The 0666 row shows that the umask does not narrow the result,
    // since 022 would make it 0644.
    const std::pair<mode_t, mode_t> cases[] = {{0600, 0600},  {0666, 0666},  {04755, 0755},
                                               {02750, 0750}, {06775, 0775}, {01644, 0644}};
    auto path = dir / "archivo";
    for (const auto& [before, after] : cases) {
        write_bytes(path, "viejo");
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        ASSERT_TRUE(
            call("desktop_write_text_file", {{"path", path.string()}, {"contents", "nuevo"}}).ok);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask is 07777, not 0777, because the set-user, set-group and sticky bits would
        // otherwise drop out of the comparison unseen.
        EXPECT_EQ(info.st_mode & 07777, after) << std::oct << before;
    }
}

// A writer killed in the middle of a write (the file-size limit's signal stands for a crash)
// leaves its temporary copy behind: that copy already has the private file's mode, and the
// next write into the folder removes it.
TEST_F(FileCommands, ACrashedWriteLeavesOnlyAPrivateCopyThatTheNextWriteRemoves) {
    auto path = dir / "backup.json";
    write_bytes(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The child restores the default action of SIGXFSZ, so passing the limit of 4096 bytes while
    // writing 100000 kills it in mid-write. Should the write return after all, _exit ends the
    // child without running the fixture's teardown or any further tests.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::umask(022);
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)write_desktop_text_file(path.string(), std::string(100000, 's'));
        ::_exit(0);
    }
    int status = 0;
    // Waiting also matters for the second half of the test: an ended process keeps its id until it
    // is waited for, and the child's id has to be gone before the next write looks for leftovers.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    auto names = listing();
    ASSERT_EQ(names.size(), 2u);
    const auto left = dir / names[0];  // the hidden copy sorts first
    ASSERT_TRUE(names[0].starts_with(".kestrova-") && names[0].ends_with(".part")) << names[0];
    struct stat info {};
    ASSERT_EQ(::stat(left.c_str(), &info), 0);
    // Under the child's umask of 022 an ordinary new file would be 0644 and readable by others.
    // Finding 0600 on a half-written copy shows that the mode was narrowed before the contents
    // were complete.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_bytes(path), "{}");

    // A copy of a live writer (this process) is left alone; the dead one's goes.
    const auto live = dir / (".kestrova-" + std::to_string(::getpid()) + "-0-00000000.part");
    // This name carries the id of the running test, while the other leftover carries that of the
    // dead child. Removing every file with this name pattern would break a write still in progress
    // in another process.
    write_bytes(live, "en curso");
    ASSERT_TRUE(
        call("desktop_write_text_file", {{"path", path.string()}, {"contents", "nuevo"}}).ok);
    EXPECT_EQ(listing(), (std::vector<std::string>{live.filename().string(), "backup.json"}));
}

TEST_F(FileCommands, WriteThroughASymbolicLinkReplacesTheFileItNames) {
    auto real = dir / "real.json";
    auto link = dir / "link.json";
    write_bytes(real, "viejo");
    // The target is relative and has to be resolved from the folder of the link. Resolved from the
    // working directory, it would name a different file.
    fs::create_symlink("real.json", link);
    ASSERT_TRUE(
        call("desktop_write_text_file", {{"path", link.string()}, {"contents", "nuevo"}}).ok);
    // Renaming the new copy over the link itself would turn the link into a regular file and leave
    // the old text in real.json.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(real), "nuevo");
}

TEST_F(FileCommands, WriteFailuresNameTheStepAndLeaveNoTemporaryFile) {
    // A regular file in the middle of the path makes it impossible to create the folder "sub", so
    // the failure belongs to the preparation step. Only the start of the message is compared; the
    // system's reason after it is left open.
    auto blocker = dir / "archivo";
    write_bytes(blocker, "x");
    auto message = failure("desktop_write_text_file",
                           {{"path", (blocker / "sub" / "f.json").string()}, {"contents", "x"}});
    EXPECT_EQ(message.rfind("No se pudo preparar la carpeta destino: ", 0), 0u) << message;

    // Here the parent folder exists, so preparation succeeds and the failure comes from the save
    // step. The folder has to survive, and the final listing shows that no temporary copy was left
    // next to it.
    fs::create_directories(dir / "carpeta");
    message = failure("desktop_write_text_file",
                      {{"path", (dir / "carpeta").string()}, {"contents", "x"}});
    EXPECT_EQ(message, "No se pudo guardar el archivo: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "carpeta"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"archivo", "carpeta"}));
}

// A real interrupted write: the file-size limit stops the new contents half-way (as a full
// disk would). It runs in a child process so the limit does not touch the test runner.
TEST_F(FileCommands, AnInterruptedWriteLeavesThePreviousContents) {
    auto path = dir / "backup.json";
    const std::string previous = "{\"version\":4,\"ventas\":[1,2,3]}";
    write_bytes(path, previous);
    // The pipe carries the child's result back as text, since memory is not shared after the fork.
    // The parent closes its own write end before reading; with that end open, the loop would never
    // see end of file.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of a signal
        // The write of 100000 bytes fails after 4096. The limit applies to files and not to pipes,
        // so the child can still report its message.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = write_desktop_text_file(path.string(), std::string(100000, 'n'));
        std::string message = result.ok() ? "ok" : result.message();
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char chunk[256];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) message.append(chunk, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Getting this text also proves that the child lived on and returned an error, unlike in the
    // crash test, where the signal ends it and cleanup is left to the next write.
    EXPECT_EQ(message, "No se pudo guardar el archivo: File too large (os error 27)");
    EXPECT_EQ(read_bytes(path), previous);
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

TEST_F(FileCommands, MissingArgumentsAreRejectedBeforeAnyFileIsTouched) {
    auto path = dir / "f.json";
    // One argument is left out at a time, so each message has to name the key that is really
    // absent.
    auto message = failure("desktop_write_text_file", {{"contents", "x"}});
    EXPECT_NE(message.find("'path'"), std::string::npos) << message;
    message = failure("desktop_write_text_file", {{"path", path.string()}});
    EXPECT_NE(message.find("'contents'"), std::string::npos) << message;
    EXPECT_NE(message.find("desktop_write_text_file"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileCommands, OpenPathHandsTheTrimmedPathToTheSystem) {
    // Only the ends are trimmed; the space inside the file name has to survive.
    ASSERT_TRUE(call("desktop_open_path", {{"path", "  /tmp/ticket 1.pdf \n"}}).ok);
    EXPECT_EQ(opened->opened, std::vector<std::string>{"/tmp/ticket 1.pdf"});
    opened->failure = "sin programa asociado";
    EXPECT_EQ(failure("desktop_open_path", {{"path", "/tmp/x.pdf"}}),
              "No se pudo abrir el archivo: sin programa asociado");
}

TEST_F(FileCommands, ContainingFolderIsTheFolderItselfOrTheParentFromTheText) {
    fs::create_directories(dir / "pdfs");
    struct Case {
        std::string path;
        std::string opens;
    };
    // The trailing slash is the subtle case. An existing folder opens exactly as given, but
    // "/no/such/folder/" does not exist, so its parent "/no/such" is opened; std::filesystem's
    // parent_path would return "/no/such/folder" there. The root has no parent and stays "/".
    const Case cases[] = {
        {(dir / "pdfs").string(), (dir / "pdfs").string()},               // existing folder
        {(dir / "pdfs").string() + "/", (dir / "pdfs").string() + "/"},   // itself, as given
        {(dir / "pdfs" / "gone.pdf").string(), (dir / "pdfs").string()},  // file no longer there
        {"/no/such/folder/ticket.pdf", "/no/such/folder"},                // from the text alone
        {"/no/such/folder/", "/no/such"},
        {"/ticket.pdf", "/"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        // The log grows with every call, so it is emptied to compare this case alone.
        opened->opened.clear();
        auto reply = call("desktop_open_containing_folder", {{"path", c.path}});
        EXPECT_TRUE(reply.ok) << c.path << " " << reply.value.dump();
        EXPECT_EQ(opened->opened, std::vector<std::string>{c.opens}) << c.path;
    }
    opened->opened.clear();
    // A bare file name has no folder in its text, and the command fails instead of falling back to
    // the working directory.
    EXPECT_EQ(failure("desktop_open_containing_folder", {{"path", "ticket.pdf"}}),
              "No se pudo determinar la carpeta del archivo.");
    EXPECT_TRUE(opened->opened.empty());
    opened->failure = "sin gestor de archivos";
    EXPECT_EQ(failure("desktop_open_containing_folder", {{"path", "/tmp/x.pdf"}}),
              "No se pudo abrir la carpeta: sin gestor de archivos");
}

TEST_F(FileCommands, ExternalUrlsMustBeHttpAndOpenInTheirNormalisedForm) {
    struct Case {
        std::string url;
        std::string outcome;  // the URL opened, or the message
        bool ok;
    };
    // The rows show the order of the checks: blank text first, then parsing, then the scheme.
    // "example.com" has no scheme and fails to parse, while "mailto:" parses and is refused
    // afterwards. "httpx" would pass a test for the prefix "http". What gets opened is the parsed
    // form: default port 443 dropped, "a/.." resolved, the space in the query written as %20.
    const Case cases[] = {
        {"HTTPS://EXAMPLE.COM", "https://example.com/", true},
        {"  http://Kestrova.App/ayuda?tema=caja&x=a b  ",
         "http://kestrova.app/ayuda?tema=caja&x=a%20b", true},
        {"https://example.com:443/a/../b", "https://example.com/b", true},
        {"", "URL vacia.", false},
        {" \t ", "URL vacia.", false},
        {"example.com", "URL invalida.", false},
        {"https://", "URL invalida.", false},
        {"https://exa mple.com/", "URL invalida.", false},
        {"mailto:soporte@kestrova.app", "Solo se permiten URLs http:// o https://.", false},
        {"file:///etc/passwd", "Solo se permiten URLs http:// o https://.", false},
        {"javascript:alert(1)", "Solo se permiten URLs http:// o https://.", false},
        {"httpx://example.com", "Solo se permiten URLs http:// o https://.", false},
    };
    for (const auto& c : cases) {
        opened->opened.clear();
        auto reply = call("desktop_open_external_url", {{"url", c.url}});
        EXPECT_EQ(reply.ok, c.ok) << c.url;
        if (c.ok) {
            EXPECT_TRUE(reply.value.is_null());
            EXPECT_EQ(opened->opened, std::vector<std::string>{c.outcome}) << c.url;
        } else {
            EXPECT_EQ(reply.value, c.outcome) << c.url;
            EXPECT_TRUE(opened->opened.empty()) << c.url;
        }
    }
    opened->failure = "no hay navegador";
    EXPECT_EQ(failure("desktop_open_external_url", {{"url", "https://example.com"}}),
              "No se pudo abrir la URL: no hay navegador");
}

TEST_F(FileCommands, PickersAskWithTheirTitlesAndAnswerThePathOrNull) {
    // A start folder only when the trimmed text is non-empty; initial_path is never read.
    const json starts[] = {json::object(),
                           {{"initialPath", nullptr}},
                           {{"initialPath", "   "}},
                           {{"initial_path", "/tmp"}}};
    // The fake has no answer yet, which stands for a cancelled dialog: the reply is a success
    // holding null, not an error.
    for (const auto& args : starts) {
        auto reply = call("desktop_pick_directory", args);
        ASSERT_TRUE(reply.ok);
        EXPECT_TRUE(reply.value.is_null());  // cancelled
        EXPECT_FALSE(dialogs->requests.back().directory.has_value()) << args.dump();
    }
    dialogs->answer = fs::path("/home/dueño/Documentos/PDFs");
    auto reply = call("desktop_pick_directory", {{"initialPath", "  /home/dueño  "}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, "/home/dueño/Documentos/PDFs");
    // A reference into the log, last used before the next picker call adds an entry, because a
    // growing container may move its elements.
    const auto& folder = dialogs->requests.back();
    EXPECT_EQ(dialogs->kinds.back(), "folder");
    EXPECT_EQ(folder.title, "Elegir carpeta para PDFs");
    EXPECT_EQ(folder.directory, fs::path("/home/dueño"));
    EXPECT_TRUE(folder.filters.empty());

    dialogs->answer = fs::path("/home/dueño/backup.json");
    reply = call("desktop_pick_file", {{"initialPath", "/home/dueño"}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, "/home/dueño/backup.json");
    const auto& file = dialogs->requests.back();
    EXPECT_EQ(dialogs->kinds.back(), "file");
    EXPECT_EQ(file.title, "Elegir backup de Kestrova");
    ASSERT_EQ(file.filters.size(), 1u);
    EXPECT_EQ(file.filters[0].name, "Backup Kestrova");
    EXPECT_EQ(file.filters[0].extensions, std::vector<std::string>{"json"});

    dialogs->answer.reset();
    reply = call("desktop_pick_file", json::object());
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());

    EXPECT_NE(failure("desktop_pick_file", {{"initialPath", 5}}).find("'initialPath'"),
              std::string::npos);
}

TEST_F(FileCommands, AChosenPathThatIsNotTextFailsWithTheResolveMessage) {
    // On Linux a path is plain bytes and need not be UTF-8, but a reply is JSON, whose strings
    // must be. The lone 0xe9 at the end is a cut sequence, so the path cannot be returned as text.
    dialogs->answer = fs::path("/tmp/caf\xe9");
    EXPECT_EQ(failure("desktop_pick_directory", json::object()),
              "No se pudo resolver la carpeta seleccionada: la ruta no es texto UTF-8 valido");
    EXPECT_EQ(failure("desktop_pick_file", json::object()),
              "No se pudo resolver el archivo seleccionado: la ruta no es texto UTF-8 valido");
}

}  // namespace
}  // namespace kestrova
