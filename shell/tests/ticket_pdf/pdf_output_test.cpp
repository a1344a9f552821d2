/*
 * Tests how a PDF's folder and name are chosen and how its bytes reach the disk, using real files
 * in freshly emptied folders. The first tests compute paths from environment variables, which
 * EnvironmentGuard replaces and later restores. The later ones write through either a free name,
 * which must not replace anything, or a chosen path, which may replace only what was picked. After
 * a write they list the folder, so a leftover temporary file would show up as an extra name.
 */
#include "lib/pdf_output.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "lib/atomic_file.hpp"
#include "pdf_checks.hpp"
#include "pdf_environment.hpp"
#include "pdf_saving_fixture.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::EnvironmentGuard;
using testing::fresh_test_folder;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;

TEST(DefaultPdfFolders, UserFolderThenHomeThenCurrentFolder) {
    EnvironmentGuard env;
    env.set("USERPROFILE", "/perfil/ana");
    env.set("HOME", "/home/ana");
    EXPECT_EQ(default_pdf_output_dir("caja"), fs::path("/perfil/ana/Documents/kestrova/caja"));

    // An empty USERPROFILE is passed over in the same way as an unset one.
    env.set("USERPROFILE", "");
    EXPECT_EQ(default_pdf_output_dir("caja"), fs::path("/home/ana/Documents/kestrova/caja"));

    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", "");
    // The fallback to the current folder has no "Documents" level.
    EXPECT_EQ(default_pdf_output_dir("fiado"), fs::current_path() / "kestrova" / "fiado");
}

// The whole trimmed, lower-cased word must match a known category, so "ventas2" and "Metricas
// 2025" fall back to ventas. Trimming covers the no-break space as well as ASCII blanks, and an
// accented letter is not folded to its plain form.
TEST(DefaultPdfFolders, CategoriesAreTrimmedAndLowerCasedElseVentas) {
    EnvironmentGuard env;
    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", "/h");
    const fs::path base = "/h/Documents/kestrova";
    struct Case {
        const char* category;
        const char* folder;
    };
    for (Case c :
         {Case{" Caja ", "caja"}, Case{"CAJA", "caja"}, Case{"\xC2\xA0stock\t", "stock"},
          Case{"Metricas", "metricas"}, Case{"custom", "custom"}, Case{"ventas2", "ventas"},
          Case{"Metricas 2025", "ventas"}, Case{"m\xC3\xA9tricas", "ventas"}, Case{"", "ventas"}}) {
        EXPECT_EQ(default_pdf_output_dir(c.category), base / c.folder) << c.category;
    }
}

TEST(DefaultPdfFolders, CommandAnswersSixFoldersInKeyOrderAndCreatesNothing) {
    EnvironmentGuard env;
    auto home = fresh_test_folder("default_folders_home");
    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", home.string());
    const nlohmann::json answer = default_pdf_output_directories();
    ASSERT_TRUE(answer.is_object());
    std::vector<std::string> keys;
    // A nlohmann::json object iterates in sorted key order, so the list below is alphabetical
    // whatever the order of insertion.
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        keys.push_back(it.key());
        EXPECT_EQ(it.value(), (home / "Documents" / "kestrova" / it.key()).string());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"caja", "custom", "fiado", "metricas", "stock", "ventas"}));
    // Asking for the folders must only compute paths; creating them is left to the moment of
    // saving.
    EXPECT_TRUE(names_in(home).empty());
}

// Only the last extension is replaced, so "a.b.c" becomes "a.b.pdf", and an existing pdf extension
// keeps its letter case. A name with just a leading dot counts as having no extension and gets one
// appended. Paths without a usable file name, such as "/d/" and "..", stay as they are.
TEST(PdfFileNames, ExtensionRule) {
    struct Case {
        const char* chosen;
        const char* written;
    };
    for (Case c : {Case{"/d/recibo.txt", "/d/recibo.pdf"}, Case{"/d/recibo", "/d/recibo.pdf"},
                   Case{"/d/recibo.final", "/d/recibo.pdf"}, Case{"/d/recibo.PDF", "/d/recibo.PDF"},
                   Case{"/d/recibo.Pdf", "/d/recibo.Pdf"}, Case{"/d/a.b.c", "/d/a.b.pdf"},
                   Case{"/d/.oculto", "/d/.oculto.pdf"}, Case{"/d/recibo.pdfx", "/d/recibo.pdf"},
                   Case{"/d/", "/d/"}, Case{"..", ".."}}) {
        fs::path path = c.chosen;
        ensure_pdf_extension(path);
        EXPECT_EQ(path, fs::path(c.written)) << c.chosen;
    }
}

TEST(PdfFileNames, StampIsTheLocalDateAndTimeOrFechaHora) {
    EnvironmentGuard env;
    // The zone must be set before the first stamp, since the expected values are local times three
    // hours behind UTC.
    env.use_argentine_time();
    EXPECT_EQ(pdf_file_stamp("2026-12-14T21:25:36Z"), "20261214_182536");
    // 01:00 UTC on 1 January is 22:00 on 31 December locally, so the year changes too; the blanks
    // and the fraction of a second are dropped.
    EXPECT_EQ(pdf_file_stamp("  2026-01-01T01:00:00.999+00:00 "), "20251231_220000");
    EXPECT_EQ(pdf_file_stamp("2024-05-01T09:34:56-03:00"), "20240501_093456");
    EXPECT_EQ(pdf_file_stamp("ayer"), "fecha_hora");
    EXPECT_EQ(pdf_file_stamp(""), "fecha_hora");
    EXPECT_EQ(pdf_file_stamp("0000-01-01T01:00:00Z"), "fecha_hora");  // year -1 locally
}

// The number goes before the extension, which is rewritten in lower case: "r.PDF" with 999 gives
// "r_999.pdf".
TEST(PdfFileNames, NumberedCandidates) {
    EXPECT_EQ(numbered_pdf_candidate("/d/ticket_caja_x.pdf", 2, "ticket"),
              fs::path("/d/ticket_caja_x_2.pdf"));
    EXPECT_EQ(numbered_pdf_candidate("/d/r.PDF", 999, "reporte"), fs::path("/d/r_999.pdf"));
    // A stem that is not valid UTF-8 is replaced by the third argument instead of being carried
    // into the new name.
    EXPECT_EQ(numbered_pdf_candidate("/d/\xFF\xFE.pdf", 3, "reporte"),
              fs::path("/d/reporte_3.pdf"));
}

TEST(PdfOutputFolder, BlankUsesTheDefaultExistingFolderOrMissingPathPassAFileFails) {
    EnvironmentGuard env;
    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", "/h");
    auto folder = fresh_test_folder("resolve_folder");
    write_bytes(folder / "archivo.pdf", "x");

    EXPECT_EQ(*resolve_pdf_output_dir(std::nullopt, "caja"),
              fs::path("/h/Documents/kestrova/caja"));
    // A blank setting counts as no setting, and the unknown category "x" then leads to ventas.
    EXPECT_EQ(*resolve_pdf_output_dir(std::string(" \t "), "x"),
              fs::path("/h/Documents/kestrova/ventas"));
    EXPECT_EQ(*resolve_pdf_output_dir(" " + folder.string() + " ", "caja"), folder);
    // A path where nothing exists yet is accepted and returned unchanged; only an existing
    // non-folder is refused.
    EXPECT_EQ(*resolve_pdf_output_dir((folder / "nueva/sub").string(), "caja"),
              folder / "nueva/sub");
    auto refused = resolve_pdf_output_dir((folder / "archivo.pdf").string(), "caja");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "La ruta configurada para PDFs no es una carpeta: '" +
                                     (folder / "archivo.pdf").string() + "'.");
}

TEST(PdfOutputFolder, CreationFailureNamesTheFolderAndTheSystemError) {
    auto folder = fresh_test_folder("create_folder");
    write_bytes(folder / "archivo", "x");
    // A regular file stands where a parent folder is needed, so the system answers ENOTDIR, which
    // is error 20 on Linux.
    auto created = create_pdf_output_dir(folder / "archivo" / "sub");
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.message(), "No se pudo crear la carpeta de PDFs '" +
                                     (folder / "archivo" / "sub").string() +
                                     "': Not a directory (os error 20)");
    EXPECT_TRUE(create_pdf_output_dir(folder / "a" / "b").ok());
    // Repeating the call on an existing folder must succeed, because saves into the same folder go
    // through this step again.
    EXPECT_TRUE(create_pdf_output_dir(folder / "a" / "b").ok());
}

// Valid UTF-8 passes through unchanged, while the single bad byte becomes U+FFFD. The result is
// meant for messages and cannot be turned back into the original path.
TEST(PathDisplayText, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(path_display_text("/d/ni\xC3\xB1o.pdf"), "/d/ni\xC3\xB1o.pdf");
    EXPECT_EQ(path_display_text("/d/\xFF.pdf"), "/d/\xEF\xBF\xBD.pdf");
}

TEST(FreeNameWriting, TakesTheFirstNameAtWhichNothingExists) {
    auto folder = fresh_test_folder("free_names");
    write_bytes(folder / "t.pdf", "viejo");
    fs::create_directory(folder / "t_2.pdf");
    // A check that follows links would report this name as free, so the search has to look at the
    // link itself.
    fs::create_symlink(folder / "no-existe", folder / "t_3.pdf");  // dangling, still taken
    auto written = write_pdf_to_free_name(folder / "t.pdf", "nuevo", "ticket");
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(*written, folder / "t_4.pdf");
    EXPECT_EQ(read_bytes(folder / "t_4.pdf"), "nuevo");
    EXPECT_EQ(read_bytes(folder / "t.pdf"), "viejo");
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"t.pdf", "t_2.pdf", "t_3.pdf", "t_4.pdf"}))
        << "no temporary file is left";
}

// Naming the method explicitly runs all three, whichever one an ordinary save would use on this
// file system. Each must skip a file and a folder and settle on the third candidate, index 2.
TEST(FreeNameWriting, EveryNamingMethodRefusesToReplace) {
    for (auto method : {ExclusiveNaming::hard_link, ExclusiveNaming::rename_no_replace,
                        ExclusiveNaming::reserve_then_rename}) {
        auto folder =
            fresh_test_folder("naming_method_" + std::to_string(static_cast<int>(method)));
        write_bytes(folder / "a.pdf", "viejo");
        fs::create_directory(folder / "b.pdf");
        auto written = write_file_under_free_name_with(
            method, {folder / "a.pdf", folder / "b.pdf", folder / "c.pdf"}, "nuevo");
        EXPECT_FALSE(written.error);
        ASSERT_TRUE(written.taken_index);
        EXPECT_EQ(*written.taken_index, 2u);
        EXPECT_EQ(read_bytes(folder / "a.pdf"), "viejo");
        EXPECT_EQ(read_bytes(folder / "c.pdf"), "nuevo");
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));

        // When no candidate is free, both taken_index and error are empty, so a caller has to tell
        // this apart from a system failure.
        auto none_free = write_file_under_free_name_with(method, {folder / "a.pdf"}, "otro");
        EXPECT_FALSE(none_free.taken_index);
        EXPECT_FALSE(none_free.error);
        EXPECT_EQ(names_in(folder).size(), 3u);
    }
}

TEST(FreeNameWriting, AllNineHundredNinetyNineNamesTaken) {
    auto folder = fresh_test_folder("all_names_taken");
    write_bytes(folder / "r.pdf", "");
    // Together with r.pdf, the numbers 2 to 999 make 999 taken names, the full range that is
    // tried.
    for (int n = 2; n <= 999; ++n) write_bytes(folder / ("r_" + std::to_string(n) + ".pdf"), "");
    auto written = write_pdf_to_free_name(folder / "r.pdf", "x", "reporte");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.message(),
              "No se pudo guardar el PDF en '" + (folder / "r.pdf").string() +
                  "': ya existen ese nombre y todas sus variantes de _2 a _999.");
    EXPECT_EQ(names_in(folder).size(), 999u);
}

// Twelve threads ask for the same name at once. Each one writes only its own slot of the vector,
// so no lock is needed, and the slots are read after the joins. A failed save leaves an empty
// path, which the final file count would reveal.
TEST(FreeNameWriting, SimultaneousSavesNeverShareAName) {
    auto folder = fresh_test_folder("simultaneous");
    constexpr int kWriters = 12;
    std::vector<fs::path> written(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            auto path = write_pdf_to_free_name(folder / "t.pdf", "copia " + std::to_string(i), "t");
            if (path.ok()) written[i] = *path;
        });
    }
    for (auto& writer : writers) writer.join();
    std::vector<std::string> contents;
    for (const auto& path : written) contents.push_back(read_bytes(path));
    std::sort(contents.begin(), contents.end());
    // std::unique finds only adjacent duplicates, hence the sort before it.
    EXPECT_EQ(std::unique(contents.begin(), contents.end()), contents.end())
        << "each writer kept its own file";
    EXPECT_EQ(names_in(folder).size(), static_cast<std::size_t>(kWriters));
}

// A path that already ends in pdf is replaced, since the user picked exactly that file. Once the
// extension had to be changed, the resulting name is treated as unchosen and goes through the
// numbered free names instead.
TEST(ChosenPathWriting, ReplacesTheChosenFileButNeverOneTheUserDidNotChoose) {
    auto folder = fresh_test_folder("chosen_path");
    write_bytes(folder / "elegido.pdf", "viejo");
    auto replaced = write_pdf_to_chosen_path(folder / "elegido.pdf", "nuevo", "ticket");
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(*replaced, folder / "elegido.pdf");
    EXPECT_EQ(read_bytes(folder / "elegido.pdf"), "nuevo");

    // "elegido.txt" becomes elegido.pdf, which exists and was not what the user picked.
    auto renamed = write_pdf_to_chosen_path(folder / "elegido.txt", "otro", "ticket");
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(*renamed, folder / "elegido_2.pdf");
    EXPECT_EQ(read_bytes(folder / "elegido.pdf"), "nuevo");

    auto fresh = write_pdf_to_chosen_path(folder / "informe", "tercero", "ticket");
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(*fresh, folder / "informe.pdf");
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"elegido.pdf", "elegido_2.pdf", "informe.pdf"}));
}

// The file-size limit makes the write fail halfway, as a full disk would.
class FileSizeLimit {
  public:
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignoring the signal
    // first makes the write return EFBIG instead. Both settings apply to the whole process, so
    // other threads are affected while the object lives.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST(AtomicWriting, AFailedWriteLeavesNoFileBehind) {
    auto folder = fresh_test_folder("failed_write");
    write_bytes(folder / "elegido.pdf", "viejo");
    const std::string big(4096, 'x');
    {
        // The 4096 bytes exceed the limit of 1000, so the writes fail with the data incomplete.
        // The block ends before the folder is inspected, which restores the limit; an early return
        // from ASSERT restores it too.
        FileSizeLimit limit(1000);
        auto chosen = write_pdf_to_chosen_path(folder / "elegido.pdf", big, "ticket");
        ASSERT_FALSE(chosen.ok());
        EXPECT_EQ(chosen.message(), "No se pudo guardar el PDF en '" +
                                        (folder / "elegido.pdf").string() +
                                        "': File too large (os error 27)");
        auto free = write_pdf_to_free_name(folder / "nuevo.pdf", big, "ticket");
        ASSERT_FALSE(free.ok());
    }
    // The old content can survive only if the new bytes do not go directly into the chosen file.
    EXPECT_EQ(read_bytes(folder / "elegido.pdf"), "viejo") << "the old file is untouched";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"elegido.pdf"});
}

}  // namespace
}  // namespace kestrova
