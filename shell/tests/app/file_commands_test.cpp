/*
 * Drives the shell's text-file, opener and picker commands against a private temporary folder. The
 * base fixture passes a command name and JSON arguments through a headless app's dispatcher, then
 * checks the reply, the files on disk and what the fakes logged. The derived fixture adds writes
 * in pieces: begin gives a handle, append feeds it, and commit or abort spends it. Where a test
 * needs a file-size limit, a kill or a dead pid, it forks a child that leaves by _exit or a
 * signal, so fixture teardown runs in the parent alone.
 */
#include "app/file_commands.hpp"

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

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "app/text_file_writes.hpp"
#include "config/app_config.hpp"
#include "fake_plugins.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeDialogLog;
using testing::FakeDialogs;
using testing::FakeOpener;
using testing::FakeOpenerLog;

// Binary mode and a raw buffer copy keep BOMs, CRLF and invalid bytes as they are on disk. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Truncates an existing file in place, so its mode stays what it was; tests that care about
// permissions call chmod afterwards. The parent folder must already exist.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Fixture that gives each test its own folder and its own app. The tests talk to the app through
// call and failure, and judge side effects through listing and the two fake logs.
class FileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time, in one
        // process or in several, out of each other's folders.
        dir = fs::temp_directory_path() /
              ("kestrova-files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that crashed may have left a folder with the same pid and name. Clearing it first
        // matters because many tests compare the complete listing.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The states are registered before the test body dispatches its first command; a test that
        // builds a second app repeats this step for it.
        register_shared_states(app.states());
    }
    // Runs while the app member is still alive, so the folder goes first and any write a test left
    // open is dropped afterwards, with the app.
    void TearDown() override { fs::remove_all(dir); }

    // An empty optional means that no handler took the command. It is reported as a test failure
    // and then turned into a failed reply, so callers can read the reply without checking again.
    fw::CommandReply call(const std::string& name, json args) {
        auto reply = app.call(dispatch_command, name, std::move(args));
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or(fw::CommandReply::failure("not handled"));
    }
    // Expects the command to fail and returns its message. If the reply is not a string, the
    // dumped JSON is returned instead, so a command that wrongly succeeds shows up as "null" or
    // similar in the caller's comparison.
    std::string failure(const std::string& name, json args) {
        auto reply = call(name, std::move(args));
        EXPECT_FALSE(reply.ok) << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    // Every file in the test folder, so stray temporary files show up.
    std::vector<std::string> listing() {
        // The walk is recursive and takes in folders as well as files, so a folder made by mistake
        // also breaks a comparison. Names are relative to the test folder, such as "a/b".
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            names.push_back(fs::relative(entry.path(), dir).string());
        }
        // Directory iteration has no fixed order. After the sort a name that starts with a dot
        // comes before one that starts with a letter, which some tests rely on to find the hidden
        // copy.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    // Both logs are declared before the app because members are initialised in that order and the
    // app's initialiser hands them to the fakes. The shared pointers let the test set answers and
    // read records while the fakes use the same objects.
    std::shared_ptr<FakeOpenerLog> opened = std::make_shared<FakeOpenerLog>();
    std::shared_ptr<FakeDialogLog> dialogs = std::make_shared<FakeDialogLog>();
    // With untouched logs the opener reports success and the dialogs answer as if the user had
    // cancelled.
    fw::HeadlessApp app{app_context(),
                        {"kestrova-desktop"},
                        std::make_unique<FakeDialogs>(dialogs),
                        std::make_unique<FakeOpener>(opened)};
};

TEST_F(FileCommands, BlankPathsFailInEveryPathCommand) {
    // The last sample is a no-break space followed by an ideographic space, so blank is judged by
    // Unicode white space and not just by the ASCII kind.
    for (const char* blank : {"", "   ", " \t\n", "\u00a0\u3000"}) {
        EXPECT_EQ(failure("desktop_open_path", {{"path", blank}}), "Ruta de archivo vacia.");
        EXPECT_EQ(failure("desktop_open_containing_folder", {{"path", blank}}),
                  "Ruta de archivo vacia.");
        EXPECT_EQ(failure("desktop_read_text_file", {{"path", blank}}), "Ruta de archivo vacia.");
        EXPECT_EQ(failure("desktop_write_text_file", {{"path", blank}, {"contents", "x"}}),
                  "Ruta de archivo vacia.");
    }
    // A refusal has to come before the plugin call, or the opener would have logged a blank path.
    EXPECT_TRUE(opened->opened.empty());
}

TEST_F(FileCommands, WriteThenReadRoundTripsAccentedTextExactly) {
    // The samples cover two- and three-byte characters, an empty file, and a text with a leading
    // BOM, CRLF line ends and a four-byte character.
    const std::string texts[] = {
        "Almac\u00e9n \u00d1and\u00fa: caf\u00e9, a\u00f1o, \u00bfqu\u00e9? \u00a1s\u00ed! \u20ac",
        "",
        "\ufeffcon BOM\r\nl\u00edneas CRLF\r\n\U0001F600\n",
    };
    auto path = dir / "backup.json";
    for (const auto& text : texts) {
        // The path is padded with spaces and a newline on purpose: the file must still land at the
        // trimmed path, where the next check reads it directly.
        auto wrote = call("desktop_write_text_file",
                          {{"path", "  " + path.string() + "\n"}, {"contents", text}});
        ASSERT_TRUE(wrote.ok) << wrote.value.dump();
        EXPECT_TRUE(wrote.value.is_null());
        EXPECT_EQ(read_bytes(path), text);  // UTF-8 bytes, no BOM added, line ends unchanged
        auto read = call("desktop_read_text_file", {{"path", path.string()}});
        ASSERT_TRUE(read.ok) << read.value.dump();
        // The BOM in the third sample has to come back too, so the reader may not strip it.
        EXPECT_EQ(read.value, text);
    }
    // Three writes to one path leave a single entry, which shows that each temporary copy was
    // renamed or removed.
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

TEST_F(FileCommands, ReadFailsOnInvalidUtf8AndMissingFiles) {
    auto latin1 = dir / "latin1.csv";
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a semicolon follows it here, so
    // decoding has to fail at that point.
    write_bytes(latin1, "caf\xe9;a\xf1o\n");  // single-byte code page
    EXPECT_EQ(failure("desktop_read_text_file", {{"path", latin1.string()}}),
              "No se pudo leer el archivo: stream did not contain valid UTF-8");

    auto missing = failure("desktop_read_text_file", {{"path", (dir / "nope.json").string()}});
    // Error 2 is ENOENT. The system's text and number are part of the message the user sees, so
    // they are compared as well.
    EXPECT_EQ(missing, "No se pudo leer el archivo: No such file or directory (os error 2)");
}

TEST_F(FileCommands, APathWithANulIsRefusedInEveryCommandThatTakesOne) {
    const std::string kRefusal = "La ruta contiene un caracter nulo y no se puede usar.";
    // Cut at the NUL, these would read /etc/hostname and write "a" in the test folder.
    const std::string cut_read = std::string("/etc/hostname\0.json", 19);
    // The explicit lengths, 19 above and 6 here, count the NUL and what follows it. Built from a
    // bare literal, each string would stop at the NUL and the test would pass ordinary paths.
    const std::string cut_write = (dir / "a").string() + std::string("\0.json", 6);
    EXPECT_EQ(failure("desktop_read_text_file", {{"path", cut_read}}), kRefusal);
    EXPECT_EQ(failure("desktop_write_text_file", {{"path", cut_write}, {"contents", "x"}}),
              kRefusal);
    EXPECT_EQ(failure("desktop_open_path", {{"path", cut_read}}), kRefusal);
    EXPECT_EQ(failure("desktop_open_containing_folder", {{"path", cut_write}}), kRefusal);
    EXPECT_EQ(failure("desktop_pick_directory", {{"initialPath", cut_write}}), kRefusal);
    EXPECT_EQ(failure("desktop_pick_file", {{"initialPath", cut_write}}), kRefusal);
    // The refusal has to come before any side effect: no file called "a", no opener request and no
    // dialog shown.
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
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opens
    // first and checks the type later would hang on this one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto big = dir / "enorme.json";  // sparse: takes no room on the disk
    write_bytes(big, "");
    // One byte over the limit is the smallest size that must be refused. Extending the empty file
    // leaves a hole, so the test writes no data for it.
    fs::resize_file(big, kMaxReadableFileBytes + 1);
    // The two devices fail in different ways if they are read: /dev/zero never reaches an end,
    // while /dev/null ends at once and would pass for an empty file.
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), not_regular},
        {"/dev/zero", not_regular},
        {"/dev/null", not_regular},
        {dir.string(), prefix + "la ruta es una carpeta, no un archivo."},
        {big.string(), prefix + "el archivo supera el tamano maximo de 1 GiB."},
    };
    for (const auto& [path, message] : cases) {
        // The command runs on its own thread so that this one can time it. The path is copied into
        // the closure, while the message and the fixture are reached by reference.
        auto read = std::async(std::launch::async, [&, path = path] {
            return failure("desktop_read_text_file", {{"path", path}});
        });
        // Only a hang guard: a read that waits for a writer is released here so the test ends.
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // O_NONBLOCK keeps the guard itself from hanging: without a reader the open fails at
            // once. With a stuck reader it succeeds, and closing the descriptor gives that reader
            // an end of file.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << path << " blocked the read";
        }
        // get waits for the thread to finish, which is why a blocked reader has to be released
        // before this line.
        EXPECT_EQ(read.get(), message) << path;
    }

    // Just under the limit is still read (and then judged as text).
    write_bytes(big, "hola");
    // write_bytes has cut the same file down to the four bytes of "hola", so the earlier refusal
    // depended on the size and not on the name.
    auto read = call("desktop_read_text_file", {{"path", big.string()}});
    ASSERT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value, "hola");
}

TEST_F(FileCommands, WriteCreatesTheWholeMissingFolderChain) {
    // None of the folders a, b and c exists yet, so the write has to create three levels and not
    // just the last one.
    auto path = dir / "a" / "b" / "c" / "backup.json";
    ASSERT_TRUE(call("desktop_write_text_file", {{"path", path.string()}, {"contents", "{}"}}).ok);
    EXPECT_EQ(read_bytes(path), "{}");
}

TEST_F(FileCommands, WriteReplacesAnExistingFileAndKeepsItsPermissions) {
    auto path = dir / "backup.json";
    // The old text is longer than the new one, so a write over the old bytes without truncation
    // would leave a tail behind "nuevo".
    write_bytes(path, "contenido viejo y largo, mas largo que el nuevo");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(
        call("desktop_write_text_file", {{"path", path.string()}, {"contents", "nuevo"}}).ok);
    EXPECT_EQ(read_bytes(path), "nuevo");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file-type bits that stat also returns in st_mode, leaving the nine
    // permission bits to compare with 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The replacement goes through a temporary copy in the same folder, so the listing has to be
    // back to one name.
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

// The replaced file's permission bits are kept; set-user and set-group bits never are.
TEST_F(FileCommands, WriteKeepsPermissionBitsButNeverSetUserOrSetGroupBits) {
    // Each pair is the mode before and after, and the second is the first with only its lowest
    // nine bits kept: 06775 becomes 0775. The last pair shows that the sticky bit goes too, as
    // 01644 becomes 0644.
    const std::pair<mode_t, mode_t> cases[] = {{0600, 0600},  {0666, 0666},  {04755, 0755},
                                               {02750, 0750}, {06775, 0775}, {01644, 0644}};
    auto path = dir / "archivo";
    for (const auto& [before, after] : cases) {
        write_bytes(path, "viejo");
        // chmod has to follow write_bytes, because Linux may clear the set-user and set-group bits
        // when an unprivileged process writes to a file.
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        ASSERT_TRUE(
            call("desktop_write_text_file", {{"path", path.string()}, {"contents", "nuevo"}}).ok);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask 07777 includes the three special bits, so one that survived the replacement
        // would show here; 0777 would hide it.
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
    // The child gets a copy of the whole fixture. It must not return from the test body, or it
    // would run TearDown and delete the folder under the parent.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::umask(022);
        ::signal(SIGXFSZ, SIG_DFL);
        // The limit is far below the 100000 bytes written next, so the signal arrives once 4096
        // bytes are in the file and the write cannot finish.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)write_desktop_text_file(path.string(), std::string(100000, 's'));
        ::_exit(0);
    }
    int status = 0;
    // Waiting also reaps the child. Until then its pid would still exist as a zombie, and the copy
    // it left would not yet belong to a vanished process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If the write had somehow survived, the child would have left through _exit(0) and
    // WIFSIGNALED would be false, so this proves the crash really happened.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    auto names = listing();
    ASSERT_EQ(names.size(), 2u);
    // A dot sorts before the letter b, so index 0 is the leftover and index 1 is "backup.json".
    const auto left = dir / names[0];  // the hidden copy sorts first
    ASSERT_TRUE(names[0].starts_with(".kestrova-") && names[0].ends_with(".part")) << names[0];
    struct stat info {};
    ASSERT_EQ(::stat(left.c_str(), &info), 0);
    // The child set umask 022, under which an ordinary new file would be 0644. Finding 0600 shows
    // that the copy was private while it was still being filled.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The crash came before the copy took over the final name, so the old contents are still
    // whole.
    EXPECT_EQ(read_bytes(path), "{}");

    // A copy of a live writer (this process) is left alone; the dead one's goes.
    const auto live = dir / (".kestrova-" + std::to_string(::getpid()) + "-0-00000000.part");
    // The pid in the name tells whose copy it is. This file carries the test's own pid, so its
    // writer counts as running although no write of ours made it.
    write_bytes(live, "en curso");
    ASSERT_TRUE(
        call("desktop_write_text_file", {{"path", path.string()}, {"contents", "nuevo"}}).ok);
    // The dead child's copy has gone and the new write's own copy was renamed away, which leaves
    // the live one and the target.
    EXPECT_EQ(listing(), (std::vector<std::string>{live.filename().string(), "backup.json"}));
}

TEST_F(FileCommands, WriteThroughASymbolicLinkReplacesTheFileItNames) {
    auto real = dir / "real.json";
    auto link = dir / "link.json";
    write_bytes(real, "viejo");
    // The link text is relative, so it has to be resolved against the link's own folder and not
    // the working directory of the process.
    fs::create_symlink("real.json", link);
    ASSERT_TRUE(
        call("desktop_write_text_file", {{"path", link.string()}, {"contents", "nuevo"}}).ok);
    // Renaming the new copy onto the link's own name would turn the link into a plain file and
    // leave real.json with its old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(real), "nuevo");
}

TEST_F(FileCommands, WriteFailuresNameTheStepAndLeaveNoTemporaryFile) {
    auto blocker = dir / "archivo";
    write_bytes(blocker, "x");
    // "archivo" is a regular file used here as a folder, so making "sub" below it fails. The
    // comparison covers the fixed prefix and leaves the system's reason open, though it is printed
    // on a mismatch.
    auto message = failure("desktop_write_text_file",
                           {{"path", (blocker / "sub" / "f.json").string()}, {"contents", "x"}});
    EXPECT_EQ(message.rfind("No se pudo preparar la carpeta destino: ", 0), 0u) << message;

    fs::create_directories(dir / "carpeta");
    message = failure("desktop_write_text_file",
                      {{"path", (dir / "carpeta").string()}, {"contents", "x"}});
    // Error 21 is EISDIR: the folder exists and can be written to, so the failure belongs to
    // saving the file and not to preparing its folder.
    EXPECT_EQ(message, "No se pudo guardar el archivo: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "carpeta"));
    // The failed save must also remove the temporary copy it had made beside the folder.
    EXPECT_EQ(listing(), (std::vector<std::string>{"archivo", "carpeta"}));
}

// A real interrupted write: the file-size limit stops the new contents half-way (as a full
// disk would). It runs in a child process so the limit does not touch the test runner.
TEST_F(FileCommands, AnInterruptedWriteLeavesThePreviousContents) {
    auto path = dir / "backup.json";
    const std::string previous = "{\"version\":4,\"ventas\":[1,2,3]}";
    write_bytes(path, previous);
    // The child's message comes back through a pipe, because the expectations have to run in the
    // parent: a test failure recorded in the forked copy would be lost with it.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of a signal
        // Soft and hard limits are both 4096 bytes, against 100000 bytes to write, so the failure
        // comes part of the way through the copy.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Calls the function behind the command directly; the child needs its result and not a
        // JSON reply.
        auto result = write_desktop_text_file(path.string(), std::string(100000, 'n'));
        std::string message = result.ok() ? "ok" : result.message();
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char chunk[256];
    // read returns 0 only when no write end is open any more, so the parent has to close its own
    // copy first or this loop would never end.
    ssize_t got;
    while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) message.append(chunk, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Error 27 is EFBIG. It is reported under the same prefix as other failures while saving.
    EXPECT_EQ(message, "No se pudo guardar el archivo: File too large (os error 27)");
    EXPECT_EQ(read_bytes(path), previous);
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

TEST_F(FileCommands, MissingArgumentsAreRejectedBeforeAnyFileIsTouched) {
    auto path = dir / "f.json";
    // The two calls leave out one argument each; the message has to name the missing key so that
    // the caller can tell them apart.
    auto message = failure("desktop_write_text_file", {{"contents", "x"}});
    EXPECT_NE(message.find("'path'"), std::string::npos) << message;
    message = failure("desktop_write_text_file", {{"path", path.string()}});
    EXPECT_NE(message.find("'contents'"), std::string::npos) << message;
    EXPECT_NE(message.find("desktop_write_text_file"), std::string::npos) << message;
    // The second call had a usable path, so an early write before the check on the contents would
    // have created this file.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileCommands, OpenPathHandsTheTrimmedPathToTheSystem) {
    // Only the ends are trimmed: the space inside "ticket 1.pdf" has to survive. The file need not
    // exist, since the fake just records the path.
    ASSERT_TRUE(call("desktop_open_path", {{"path", "  /tmp/ticket 1.pdf \n"}}).ok);
    EXPECT_EQ(opened->opened, std::vector<std::string>{"/tmp/ticket 1.pdf"});
    // The fake answers this to each later request, so the rest of the test sees a failing system
    // and checks how its text is wrapped.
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
    // An existing folder opens as given, even with its trailing slash. A path that does not exist
    // is cut at its last name, so "/no/such/folder/" gives "/no/such", and the root has no parent
    // and gives itself.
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
        // Cleared for each case so that the comparison below also proves there was exactly one
        // request.
        opened->opened.clear();
        auto reply = call("desktop_open_containing_folder", {{"path", c.path}});
        EXPECT_TRUE(reply.ok) << c.path << " " << reply.value.dump();
        EXPECT_EQ(opened->opened, std::vector<std::string>{c.opens}) << c.path;
    }
    opened->opened.clear();
    // A bare file name contains no folder, and the command refuses it and does not fall back on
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
    // Accepted URLs open with scheme and host in lower case, an empty path as "/", the space as
    // %20, port 443 dropped for https and "a/../b" reduced to "b". Text that does not parse is
    // called invalid before the scheme is judged, while "mailto:" parses and is then refused.
    // "httpx" shows that the scheme is compared whole and not by its prefix.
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
            // A refused URL must not reach the opener at all, whatever message the caller gets.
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
    // Missing key, null, blank text and a differently spelled key all have to succeed and leave
    // the dialog without a start folder.
    for (const auto& args : starts) {
        auto reply = call("desktop_pick_directory", args);
        ASSERT_TRUE(reply.ok);
        EXPECT_TRUE(reply.value.is_null());  // cancelled
        EXPECT_FALSE(dialogs->requests.back().directory.has_value()) << args.dump();
    }
    // From here on the fake gives this path to any picker until the answer is changed or reset.
    dialogs->answer = fs::path("/home/dueño/Documentos/PDFs");
    auto reply = call("desktop_pick_directory", {{"initialPath", "  /home/dueño  "}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, "/home/dueño/Documentos/PDFs");
    // A reference into the log's vector, good only until the next request is added, because
    // growing may move the elements. The checks on it therefore come before the next call.
    const auto& folder = dialogs->requests.back();
    EXPECT_EQ(dialogs->kinds.back(), "folder");
    EXPECT_EQ(folder.title, "Elegir carpeta para PDFs");
    // The argument had two spaces on each side, so the picker gets the trimmed text.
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

    // An empty answer stands for a cancelled dialog, which is a successful reply with null and not
    // an error.
    dialogs->answer.reset();
    reply = call("desktop_pick_file", json::object());
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());

    // Null counts as no start folder, but a number is a type error that names the key.
    EXPECT_NE(failure("desktop_pick_file", {{"initialPath", 5}}).find("'initialPath'"),
              std::string::npos);
}

TEST_F(FileCommands, AChosenPathThatIsNotTextFailsWithTheResolveMessage) {
    // Linux paths are plain bytes, so a picker can return one that is not UTF-8. This one ends in
    // a lone 0xE9, which cannot be put into a JSON string reply.
    dialogs->answer = fs::path("/tmp/caf\xe9");
    EXPECT_EQ(failure("desktop_pick_directory", json::object()),
              "No se pudo resolver la carpeta seleccionada: la ruta no es texto UTF-8 valido");
    EXPECT_EQ(failure("desktop_pick_file", json::object()),
              "No se pudo resolver el archivo seleccionado: la ruta no es texto UTF-8 valido");
}

// ---------------------------------------------------------------------------------------------
// Writes in pieces.

class PiecewiseWrites : public FileCommands {
  protected:
    // Starts a write and returns its handle. On failure it records the error and returns an empty
    // string, which is no valid handle, so later calls with it are refused and cannot touch
    // another write.
    std::string begin(const fs::path& path) {
        auto reply = call("desktop_begin_text_file_write", {{"path", path.string()}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_TRUE(reply.value.is_string()) << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : "";
    }
    // Like commit and abort below, returns the whole reply and expects nothing, so a test can use
    // it for steps that work and for steps that fail.
    fw::CommandReply append(const std::string& id, const std::string& contents) {
        return call("desktop_append_text_file_write", {{"writeId", id}, {"contents", contents}});
    }
    fw::CommandReply commit(const std::string& id) {
        return call("desktop_commit_text_file_write", {{"writeId", id}});
    }
    fw::CommandReply abort(const std::string& id) {
        return call("desktop_abort_text_file_write", {{"writeId", id}});
    }
    // The hidden temporary files in the test folder and below.
    std::vector<std::string> temps() {
        // The name test looks at the last path component, so copies in subfolders count too, but
        // the relative path is returned so that callers can join it to the test folder.
        std::vector<std::string> names;
        for (const auto& name : listing()) {
            std::string file = fs::path(name).filename().string();
            if (file.starts_with(".kestrova-") && file.ends_with(".part")) names.push_back(name);
        }
        return names;
    }
    // One message serves every way a handle can be dead: committed, aborted, given up, or never
    // issued.
    static constexpr const char* kNotOpen =
        "No se pudo guardar el archivo: la escritura ya no esta abierta (termino, se cancelo o se "
        "abandono).";
};

TEST_F(PiecewiseWrites, PiecesBecomeTheFileOnlyWhenCommitted) {
    auto path = dir / "nueva" / "carpeta" / "backup.json";
    // The cuts fall at awkward places of the JSON and one piece is empty, so pieces need not be
    // valid JSON on their own and an empty one is no error.
    const std::vector<std::string> pieces = {"{\"negocio\":\"Almac\u00e9n \u00d1and\u00fa\",", "",
                                             "\"items\":[\r\n1,2,\U0001F600", "]}\n"};
    std::string whole;
    for (const auto& piece : pieces) whole += piece;

    std::string id = begin(path);
    // The handle is 32 lower-case hexadecimal digits, which leaves room for 128 bits.
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    for (const auto& piece : pieces) {
        auto reply = append(id, piece);
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_TRUE(reply.value.is_null());
        EXPECT_FALSE(fs::exists(path)) << "the final name appeared before the commit";
    }
    // All four pieces went into the same temporary copy; a copy for each piece would show up as
    // more than one name.
    ASSERT_EQ(temps().size(), 1u);
    auto committed = commit(id);
    ASSERT_TRUE(committed.ok) << committed.value.dump();
    EXPECT_TRUE(committed.value.is_null());
    EXPECT_EQ(read_bytes(path), whole);
    EXPECT_TRUE(temps().empty());
    // The commit has to free its entry in the table of open writes as well as rename the file.
    EXPECT_EQ(open_text_file_write_count(app), 0u);

    // The handle is spent: nothing more reaches the file under it.
    EXPECT_EQ(failure("desktop_append_text_file_write", {{"writeId", id}, {"contents", "x"}}),
              kNotOpen);
    EXPECT_EQ(failure("desktop_commit_text_file_write", {{"writeId", id}}), kNotOpen);
    EXPECT_EQ(read_bytes(path), whole);
}

// The replaced file keeps its contents until the commit, and its permission bits (never the
// set-user or set-group bits) after it; until then the temporary copy is the user's alone. A
// new file gets the usual mode under the umask.
TEST_F(PiecewiseWrites, ReplacingKeepsTheOldFileUntilTheCommitAndItsPermissionBits) {
    const std::pair<mode_t, mode_t> cases[] = {
        {0600, 0600}, {0640, 0640}, {0644, 0644}, {04755, 0755}, {06775, 0775}};
    auto path = dir / "backup.json";
    // Reads the mode of the one temporary copy, special bits included. at(0) throws if there is
    // none, where plain indexing would be undefined.
    auto temp_mode = [&] {
        auto temp = temps();
        EXPECT_EQ(temp.size(), 1u);
        struct stat info {};
        EXPECT_EQ(::stat((dir / temp.at(0)).c_str(), &info), 0);
        return info.st_mode & 07777;
    };
    for (const auto& [before, after] : cases) {
        write_bytes(path, "contenido viejo");
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        std::string id = begin(path);
        ASSERT_TRUE(append(id, "nuevo ").ok);
        // Checked while the write is open: even when the target is 0644, the copy stays 0600 and
        // the target's bits arrive with the commit.
        EXPECT_EQ(temp_mode(), 0600u) << std::oct << before;
        EXPECT_EQ(read_bytes(path), "contenido viejo");
        ASSERT_TRUE(append(id, "contenido").ok);
        ASSERT_TRUE(commit(id).ok);
        EXPECT_EQ(read_bytes(path), "nuevo contenido");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, after) << std::oct << before;
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});

    // The modes expected are 0644, 0640 and 0600: for mask 027, 0666 without those bits is 0640.
    // The file names carry the mask in decimal, so 022 gives "nuevo-18.json".
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        // The umask belongs to the whole process. It is held from before the start until after the
        // commit, so it applies whichever of the steps reads it, and is then put back for later
        // tests.
        const mode_t previous = ::umask(mask);
        auto fresh = dir / ("nuevo-" + std::to_string(mask) + ".json");
        std::string id = begin(fresh);
        ASSERT_TRUE(append(id, "x").ok);
        EXPECT_EQ(temp_mode(), 0600u);
        ASSERT_TRUE(commit(id).ok);
        ::umask(previous);
        struct stat info {};
        ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << std::oct << mask;
    }
}

// The path is checked as the whole-file write checks it, with the same messages.
TEST_F(PiecewiseWrites, TheStartRefusesWhatTheWholeWriteRefuses) {
    auto blocker = dir / "archivo";
    write_bytes(blocker, "x");
    // The first two messages are complete; the last two are prefixes, since the system's reason
    // follows them.
    const std::pair<std::string, std::string> refused[] = {
        {"  \t", "Ruta de archivo vacia."},
        {(dir / "a").string() + std::string("\0.json", 6),
         "La ruta contiene un caracter nulo y no se puede usar."},
        {(blocker / "sub" / "f.json").string(), "No se pudo preparar la carpeta destino: "},
        {(dir / "sin-permiso" / "f.json").string(), "No se pudo guardar el archivo: "},
    };
    // This folder has to exist before the loop. With mode 0500 it can be entered and listed but no
    // file can be created in it, so the temporary copy fails at the start.
    fs::create_directories(dir / "sin-permiso");
    ::chmod((dir / "sin-permiso").c_str(), 0500);
    for (const auto& [path, message] : refused) {
        // Root writes into the read-only folder anyway.
        if (::geteuid() == 0 && path.find("sin-permiso") != std::string::npos) continue;
        auto got = failure("desktop_begin_text_file_write", {{"path", path}});
        EXPECT_EQ(got.rfind(message, 0), 0u) << path << ": " << got;
    }
    ::chmod((dir / "sin-permiso").c_str(), 0700);
    // Neither the cut name "a" nor any folder below the blocker was created, and the refused
    // starts hold no place in the table.
    EXPECT_EQ(listing(), (std::vector<std::string>{"archivo", "sin-permiso"}));
    EXPECT_EQ(open_text_file_write_count(app), 0u);

    // A folder under the final name fails at the commit, as the whole write fails at its
    // rename, and leaves the folder and no temporary file.
    fs::create_directories(dir / "carpeta");
    // Starting succeeds here, because a temporary copy can be made beside the folder; the clash
    // with its name matters only when the copy has to take it.
    std::string id = begin(dir / "carpeta");
    ASSERT_TRUE(append(id, "x").ok);
    EXPECT_EQ(failure("desktop_commit_text_file_write", {{"writeId", id}}),
              "No se pudo guardar el archivo: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "carpeta"));
    EXPECT_TRUE(temps().empty());

    // Through a symbolic link the file it names is replaced and the link stays.
    write_bytes(dir / "real.json", "viejo");
    fs::create_symlink("real.json", dir / "link.json");
    // The handle has to lead to the file behind the link, so that the commit replaces real.json
    // and not the link itself.
    id = begin(dir / "link.json");
    ASSERT_TRUE(append(id, "nuevo").ok);
    ASSERT_TRUE(commit(id).ok);
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(read_bytes(dir / "real.json"), "nuevo");
}

TEST_F(PiecewiseWrites, MissingOrMistypedArgumentsAreRejectedNamingTheKey) {
    // "abc" is not an open handle, yet the calls that lack proper contents must complain about the
    // contents: arguments are checked before the handle is looked up.
    const std::tuple<std::string, json, std::string> cases[] = {
        {"desktop_begin_text_file_write", json::object(), "'path'"},
        {"desktop_append_text_file_write", {{"contents", "x"}}, "'writeId'"},
        {"desktop_append_text_file_write", {{"writeId", "abc"}}, "'contents'"},
        {"desktop_append_text_file_write", {{"writeId", "abc"}, {"contents", 5}}, "'contents'"},
        {"desktop_commit_text_file_write", {{"writeId", 7}}, "'writeId'"},
        {"desktop_abort_text_file_write", json::object(), "'writeId'"},
    };
    for (const auto& [command, args, key] : cases) {
        auto message = failure(command, args);
        EXPECT_NE(message.find(key), std::string::npos) << command << ": " << message;
        EXPECT_NE(message.find(command), std::string::npos) << message;
    }
}

// A handle names an entry of this run's table and nothing else: made-up handles, paths and
// another write's handle with a letter changed reach no file.
TEST_F(PiecewiseWrites, OnlyAHandleTheShellGaveReachesAFile) {
    auto path = dir / "backup.json";
    std::string id = begin(path);
    std::string other = begin(dir / "otro.json");
    EXPECT_NE(id, other);
    std::string changed = id;
    // Picks a letter that is sure to differ from the first digit, so the forged handle has the
    // right length and alphabet but is not the issued one.
    changed[0] = changed[0] == 'a' ? 'b' : 'a';
    // The list includes the real handle with a space added and its first 31 digits, so a match has
    // to be exact, without trimming and without accepting a prefix.
    for (const std::string& forged :
         {std::string(), changed, path.string(), std::string("0"), id + " ", id.substr(0, 31)}) {
        EXPECT_EQ(failure("desktop_append_text_file_write",
                          {{"writeId", forged}, {"contents", "intruso"}}),
                  kNotOpen)
            << forged;
        EXPECT_EQ(failure("desktop_commit_text_file_write", {{"writeId", forged}}), kNotOpen);
    }
    // After twelve refused calls the real write still works, and its file holds none of the forged
    // text.
    ASSERT_TRUE(append(id, "propio").ok);
    ASSERT_TRUE(commit(id).ok);
    EXPECT_EQ(read_bytes(path), "propio");
    // The second write was started but not committed, so its final name must not exist.
    EXPECT_FALSE(fs::exists(dir / "otro.json"));
}

// Aborted, or abandoned when the program ends without a commit: no final file, no temporary
// file, and a replaced file keeps its contents.
TEST_F(PiecewiseWrites, AbortedOrAbandonedWritesLeaveNoFileAndTheOldContents) {
    auto path = dir / "backup.json";
    write_bytes(path, "anterior");
    std::string id = begin(path);
    ASSERT_TRUE(append(id, "a medias").ok);
    auto aborted = abort(id);
    ASSERT_TRUE(aborted.ok) << aborted.value.dump();
    EXPECT_TRUE(aborted.value.is_null());
    // Aborting is idempotent, unlike committing, so a caller can clean up without knowing whether
    // the write has already ended.
    EXPECT_TRUE(abort(id).ok);  // again: nothing left to do, no error
    EXPECT_EQ(failure("desktop_commit_text_file_write", {{"writeId", id}}), kNotOpen);
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
    EXPECT_EQ(read_bytes(path), "anterior");

    {
        // The second app lives in its own block so that its destruction, at the closing brace,
        // plays the end of a program with a write still open.
        fw::HeadlessApp other{app_context(), {"kestrova-desktop"}};
        register_shared_states(other.states());
        auto reply = other.call(dispatch_command, "desktop_begin_text_file_write",
                                {{"path", (dir / "nunca.json").string()}});
        ASSERT_TRUE(reply && reply->ok);
        ASSERT_TRUE(other
                        .call(dispatch_command, "desktop_append_text_file_write",
                              {{"writeId", reply->value}, {"contents", "sin terminar"}})
                        ->ok);
        // Shows that a copy existed while the app was alive; without this the empty result after
        // the block would prove nothing.
        EXPECT_EQ(temps().size(), 1u);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

// While four writes are open a fifth is refused with a message, and creates nothing; the four
// go on untouched. Only a write idle for ten minutes gives way, the least recently used first.
TEST_F(PiecewiseWrites, AFifthWriteIsRefusedUnlessAnOpenOneHasLongBeenIdle) {
    auto now = std::chrono::steady_clock::now();
    // The clock reads the local variable by reference, so adding to it moves time for the shell at
    // once and the test never has to sleep.
    set_text_file_write_clock(app, [&now] { return now; });
    const std::string refused =
        "No se pudo guardar el archivo: ya hay 4 archivos grandes guardandose; espere a que "
        "terminen y vuelva a intentarlo.";
    std::vector<std::string> ids;
    // The writes get their last piece at minutes 0, 1, 2 and 3, and the clock stands at minute 4
    // afterwards. That spacing gives each one a different idle time.
    for (std::size_t i = 0; i < kMaxOpenTextFileWrites; ++i) {
        ids.push_back(begin(dir / ("f" + std::to_string(i) + ".json")));
        ASSERT_TRUE(append(ids.back(), "parte " + std::to_string(i)).ok);
        now += std::chrono::minutes(1);
    }
    EXPECT_EQ(
        failure("desktop_begin_text_file_write", {{"path", (dir / "sub" / "extra.json").string()}}),
        refused);
    // The limit has to be checked before the folder is prepared, or a refused start would leave
    // "sub" behind.
    EXPECT_FALSE(fs::exists(dir / "sub")) << "a refused write prepared its folder";
    EXPECT_EQ(open_text_file_write_count(app), kMaxOpenTextFileWrites);
    EXPECT_EQ(temps().size(), kMaxOpenTextFileWrites);

    // Nine minutes without a piece (f0, the oldest) is still in use.
    now += std::chrono::minutes(9) - std::chrono::minutes(kMaxOpenTextFileWrites);
    // The clock now stands at minute 9, as 4 plus 9 less 4 gives 9. f0 has been idle for nine
    // minutes, still under the ten, so no write gives way.
    EXPECT_EQ(failure("desktop_begin_text_file_write", {{"path", (dir / "extra.json").string()}}),
              refused);

    // f0 and f1 have now been idle for ten minutes and more; f0 gets a piece, and f1 gives way.
    now += std::chrono::minutes(2) + std::chrono::seconds(1);
    // The clock is at 11:01, so f0 has been idle for 11:01, f1 for 10:01, f2 for 9:01 and f3 for
    // 8:01. This piece resets f0, which leaves f1 as the only one past ten minutes.
    ASSERT_TRUE(append(ids[0], " sigue").ok);
    std::string extra = begin(dir / "extra.json");
    // Still four: the new write took the place of f1, whose temporary copy was removed with it.
    EXPECT_EQ(open_text_file_write_count(app), kMaxOpenTextFileWrites);
    EXPECT_EQ(temps().size(), kMaxOpenTextFileWrites);
    EXPECT_EQ(failure("desktop_append_text_file_write", {{"writeId", ids[1]}, {"contents", "x"}}),
              kNotOpen);
    for (std::size_t i : {0u, 2u, 3u}) ASSERT_TRUE(commit(ids[i]).ok) << i;
    ASSERT_TRUE(commit(extra).ok);
    EXPECT_EQ(read_bytes(dir / "f0.json"), "parte 0 sigue");
    EXPECT_EQ(read_bytes(dir / "f3.json"), "parte 3");
    // There is no f1.json, since a write that gave way leaves nothing under its final name.
    EXPECT_EQ(listing(), (std::vector<std::string>{"extra.json", "f0.json", "f2.json", "f3.json"}));

    // A place freed by a commit or an abort is taken at once.
    for (int round = 0; round < 3; ++round) {
        // The clock stands still during these rounds, so no write is idle long enough to give way
        // and a place can come only from an abort. Repeating the round would expose places that
        // were not given back.
        std::vector<std::string> open;
        for (std::size_t i = 0; i < kMaxOpenTextFileWrites; ++i) {
            open.push_back(begin(dir / ("g" + std::to_string(i))));
        }
        EXPECT_EQ(failure("desktop_begin_text_file_write", {{"path", (dir / "h").string()}}),
                  refused);
        ASSERT_TRUE(abort(open[1]).ok);
        open[1] = begin(dir / "h");
        for (const auto& id : open) ASSERT_TRUE(abort(id).ok);
    }
    EXPECT_TRUE(temps().empty());
}

// Each open write leaves a note of its folder in the records folder while it is open; a later
// run reads the notes left by a run that was killed and removes that run's temporary copies,
// wherever they are, leaving everything else.
TEST_F(PiecewiseWrites, ALaterRunRemovesTheCopiesAKilledRunLeft) {
    const auto records = dir / "registros";
    const auto folder_a = dir / "respaldos";
    const auto folder_b = dir / "otra carpeta";
    fs::create_directories(folder_a);
    write_bytes(folder_a / "backup.json", "anterior");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child works on its own forked copy of the app. The records folder has to be set
        // before the writes start so that each one leaves its note there.
        use_text_file_write_records(app, records);
        bool all = true;
        // The two targets lie in different folders, and the second does not exist yet, so the
        // later cleanup cannot succeed by looking in one place.
        for (const auto& path : {folder_a / "backup.json", folder_b / "nuevo.json"}) {
            auto id = begin_desktop_text_file_write(app, path.string());
            all = all && id && append_desktop_text_file_write(app, *id, "a medias").ok();
        }
        // A committed one leaves no note.
        auto done = begin_desktop_text_file_write(app, (dir / "listo.json").string());
        // Committed without a single piece, which gives an empty file.
        all = all && done && commit_desktop_text_file_write(app, *done).ok();
        (void)!::write(ready[1], all ? "1" : "0", 1);
        ::pause();  // killed here, with two writes open
        ::_exit(0);
    }
    ::close(ready[1]);
    // Waiting for this byte makes sure both writes are open before the kill; '0' would mean that a
    // step in the child had failed.
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, '1');
    // SIGKILL cannot be caught, so no destructor runs in the child and its notes and copies stay
    // on disk.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // Lists one folder without going deeper, so the records and each target folder can be compared
    // on their own.
    auto under = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Two notes for the two open writes; the third write was committed, so its note is already
    // gone.
    ASSERT_EQ(under(records).size(), 2u);
    ASSERT_EQ(temps().size(), 2u);
    // Another program's copy in the same folder, still running (this one), stays.
    const auto live = folder_b / (".kestrova-" + std::to_string(::getpid()) + "-0-00000000.part");
    write_bytes(live, "en curso");

    // Setting the folder is itself what triggers the cleanup: the checks below follow with no
    // other command in between.
    use_text_file_write_records(app, records);
    EXPECT_TRUE(under(records).empty());
    EXPECT_EQ(under(folder_a), std::vector<std::string>{"backup.json"});
    EXPECT_EQ(read_bytes(folder_a / "backup.json"), "anterior");
    // The dead run's copy has gone from the same folder where the live one stays, so the cleanup
    // goes by the owner and not by the name pattern alone.
    EXPECT_EQ(under(folder_b), std::vector<std::string>{live.filename().string()});
    EXPECT_EQ(read_bytes(dir / "listo.json"), "");

    // This run's own notes come and go with its writes.
    std::string id = begin(folder_a / "backup.json");
    // The note's file name is the handle itself, so notes of different writes cannot overwrite
    // each other.
    EXPECT_EQ(under(records), std::vector<std::string>{id});
    ASSERT_TRUE(commit(id).ok);
    EXPECT_TRUE(under(records).empty());
    id = begin(folder_a / "backup.json");
    ASSERT_TRUE(abort(id).ok);
    EXPECT_TRUE(under(records).empty());
}

// A piece above the limit ends the write: a commit afterwards cannot name a file that lacks it.
TEST_F(PiecewiseWrites, APieceAboveTheLimitEndsTheWrite) {
    auto path = dir / "backup.json";
    std::string id = begin(path);
    ASSERT_TRUE(append(id, "inicio").ok);
    // A piece of exactly the limit is accepted; the next one, a single byte larger, is the
    // smallest that must be refused.
    ASSERT_TRUE(append(id, std::string(kMaxTextFileWritePieceBytes, 'a')).ok);
    EXPECT_EQ(
        failure("desktop_append_text_file_write",
                {{"writeId", id}, {"contents", std::string(kMaxTextFileWritePieceBytes + 1, 'b')}}),
        "No se pudo guardar el archivo: la parte supera el tamano maximo de 16 MiB.");
    EXPECT_EQ(failure("desktop_commit_text_file_write", {{"writeId", id}}), kNotOpen);
    // Ending the write also removes the copy that already held the first two pieces, and the final
    // name was never created.
    EXPECT_TRUE(listing().empty());
}

// A piece the disk refuses (the file-size limit stands for a full disk) ends the write with the
// system's text and leaves the previous file. In a child process so the limit stays there.
TEST_F(PiecewiseWrites, APieceTheDiskRefusesEndsTheWriteAndKeepsThePreviousFile) {
    auto path = dir / "backup.json";
    write_bytes(path, "anterior");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // With 4096 bytes allowed, the first piece of 1000 fits and the second of 100000 cannot.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto id = begin_desktop_text_file_write(app, path.string());
        std::string report;
        if (id) {
            auto first = append_desktop_text_file_write(app, *id, std::string(1000, 'a'));
            auto second = append_desktop_text_file_write(app, *id, std::string(100000, 'b'));
            auto commit = commit_desktop_text_file_write(app, *id);
            // Joins the three results with bars so that one string shows the order: the first
            // piece accepted, the second refused by the system, and the commit refused because the
            // write had already ended.
            report = std::string(first ? "ok" : first.message()) + "|" +
                     (second ? "ok" : second.message()) + "|" + (commit ? "ok" : commit.message());
        } else {
            // If even the start fails, its message travels the same way and appears in the
            // parent's comparison.
            report = id.message();
        }
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char chunk[512];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) report.append(chunk, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(
        report,
        std::string("ok|No se pudo guardar el archivo: File too large (os error 27)|") + kNotOpen);
    EXPECT_EQ(read_bytes(path), "anterior");
    EXPECT_EQ(listing(), std::vector<std::string>{"backup.json"});
}

// The temporary copy of a writer that died is removed when a write in pieces starts in its
// folder, as the whole write does.
TEST_F(PiecewiseWrites, StartingRemovesTheCopiesOfDeadWriters) {
    // The child exists only to supply a pid that no longer belongs to a running process once it
    // has been waited for.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string dead = ".kestrova-" + std::to_string(child) + "-0-00000000.part";
    write_bytes(dir / dead, "copia huerfana");
    std::string id = begin(dir / "backup.json");
    auto left = temps();
    // The one copy left has to be the new write's own, since the orphan was removed when the write
    // started.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0], dead);
    ASSERT_TRUE(abort(id).ok);
}

// Several writes fed at once from the worker pool each get exactly their own pieces, in order.
TEST_F(PiecewiseWrites, WritesFedAtOnceKeepTheirOwnPiecesInOrder) {
    constexpr int kWrites = 4;
    constexpr int kPieces = 40;
    std::vector<std::string> ids;
    // All handles are collected before the first thread starts, so the threads only read this
    // vector.
    for (int w = 0; w < kWrites; ++w) ids.push_back(begin(dir / ("f" + std::to_string(w))));
    std::vector<std::future<bool>> feeders;
    for (int w = 0; w < kWrites; ++w) {
        // The write number is copied because the loop goes on changing it while the threads run;
        // the rest is shared by reference and outlives them.
        feeders.push_back(std::async(std::launch::async, [&, w] {
            bool all = true;
            for (int p = 0; p < kPieces; ++p) {
                // The append stands on the left of the && so that it runs even after an earlier
                // failure; the other way round, one failed piece would skip the rest.
                all = append_desktop_text_file_write(
                          app, ids[w], std::to_string(w) + ":" + std::to_string(p) + ";")
                          .ok() &&
                      all;
            }
            return all;
        }));
    }
    // get waits for each feeder, so the commits below cannot overtake a piece still being written.
    for (auto& feeder : feeders) EXPECT_TRUE(feeder.get());
    for (int w = 0; w < kWrites; ++w) {
        ASSERT_TRUE(commit(ids[w]).ok);
        // For write 2 the text runs "2:0;2:1;" and so on up to "2:39;". A piece from another
        // write, a lost one or a swapped pair would all change it.
        std::string expected;
        for (int p = 0; p < kPieces; ++p)
            expected += std::to_string(w) + ":" + std::to_string(p) + ";";
        EXPECT_EQ(read_bytes(dir / ("f" + std::to_string(w))), expected);
    }
}

}  // namespace
}  // namespace kestrova
