// The Linux dialog and opener plugins against the real GTK and GIO: dialogs run on a real
// display (a private Xvfb that the test starts) and are answered by the test as a user would; links
// and paths are opened through a private desktop set-up whose default programs record what they
// got.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "linux/glib_main_thread.hpp"
#include "plugins.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

fs::path g_root;  // private XDG folders, the recorder and its record

GtkFileChooserDialog* open_chooser() {
    GtkFileChooserDialog* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_FILE_CHOOSER_DIALOG(item->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

struct Seen {
    std::string title;
    std::string folder;
    std::vector<std::string> filters;
    std::string proposed_name;
    bool modal = false;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool noted = false;
    int ticks = 0;
};

// Plays the user: once the dialog is up, notes what it shows, then `act` chooses (returns
// true when it has answered the dialog).
void answer_dialog_when_shown(Seen& seen, std::function<bool(GtkFileChooser*)> act) {
    auto* state = new std::pair<Seen*, std::function<bool(GtkFileChooser*)>>(&seen, std::move(act));
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<std::pair<Seen*, std::function<bool(GtkFileChooser*)>>*>(data);
            GtkFileChooserDialog* dialog = open_chooser();
            if (dialog == nullptr) return G_SOURCE_CONTINUE;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            Seen& seen = *s->first;
            // A dialog that never reaches the expected state fails the test instead of
            // hanging it.
            if (++seen.ticks > 300) {
                ADD_FAILURE() << "the dialog did not reach the state the test waits for";
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                delete s;
                return G_SOURCE_REMOVE;
            }
            if (!seen.noted) {  // what the dialog shows before the "user" touches it
                seen.noted = true;
                seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
                seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
                seen.action = gtk_file_chooser_get_action(chooser);
                GSList* filters = gtk_file_chooser_list_filters(chooser);
                for (GSList* f = filters; f != nullptr; f = f->next) {
                    seen.filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
                }
                g_slist_free(filters);
                if (seen.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
                    if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
                        seen.proposed_name = name;
                        g_free(name);
                    }
                }
            }
            // The start folder is applied asynchronously: the "user" acts once it shows.
            if (seen.folder.empty()) {
                gchar* folder = gtk_file_chooser_get_current_folder(chooser);
                if (folder == nullptr) return G_SOURCE_CONTINUE;
                seen.folder = folder;
                g_free(folder);
            }
            if (!s->second(chooser)) return G_SOURCE_CONTINUE;
            delete s;
            return G_SOURCE_REMOVE;
        },
        state);
}

// The chooser's list of the folder's files (its only tree view).
GtkTreeView* file_list(GtkWidget* widget) {
    if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkTreeView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = file_list(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
}

// Selects `path` and accepts once the chooser reports it selected. The "user" clicks only once
// the folder's list shows, as a person can: a selection asked for before makes the chooser load
// the folder again, and a load that ends after the answer empties the selection it answers with.
// Folder loading is asynchronous and may drop an early selection, so the selection is asked for
// again now and then.
std::function<bool(GtkFileChooser*)> choose(fs::path path) {
    auto ticks = std::make_shared<int>(0);
    return [path, ticks](GtkFileChooser* chooser) {
        GtkTreeView* list = file_list(GTK_WIDGET(chooser));
        if (list == nullptr || gtk_tree_view_get_model(list) == nullptr) return false;
        if ((*ticks)++ % 10 == 0) {
            gtk_file_chooser_select_filename(chooser, path.c_str());
            return false;
        }
        gchar* current = gtk_file_chooser_get_filename(chooser);
        bool selected = current != nullptr && path == current;
        g_free(current);
        if (!selected) return false;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return true;
    };
}

std::function<bool(GtkFileChooser*)> cancel() {
    return [](GtkFileChooser* chooser) {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return true;
    };
}

class GtkDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        dir =
            g_root / ("dialogs-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir / "pdfs");
        std::ofstream(dir / "backup.json") << "{}";
        std::ofstream(dir / "notas.txt") << "x";
    }
    fs::path dir;
    GlibMainThread main_thread;
    std::unique_ptr<DialogPlugin> dialogs = make_dialog_plugin(main_thread);
};

TEST_F(GtkDialogs, OpenFileDialogShowsTitleFilterAndStartFolderAndAnswersTheChoice) {
    Seen seen;
    answer_dialog_when_shown(seen, choose(dir / "backup.json"));
    DialogRequest request{
        "Elegir backup de Kestrova", dir, std::nullopt, {FileFilter{"Backup Kestrova", {"json"}}}};
    auto chosen = dialogs->pick_file(request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir / "backup.json");
    EXPECT_EQ(seen.title, "Elegir backup de Kestrova");
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(seen.folder, dir.string());
    EXPECT_EQ(seen.filters, std::vector<std::string>{"Backup Kestrova"});
    EXPECT_TRUE(seen.modal);
}

TEST_F(GtkDialogs, ACancelledDialogAnswersNothing) {
    Seen seen;
    answer_dialog_when_shown(seen, cancel());
    EXPECT_FALSE(dialogs->pick_folder(DialogRequest{"Elegir carpeta para PDFs", dir, {}, {}}));
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(seen.filters.empty());
}

TEST_F(GtkDialogs, FolderDialogAnswersTheChosenFolder) {
    Seen seen;
    answer_dialog_when_shown(seen, choose(dir / "pdfs"));
    auto chosen = dialogs->pick_folder(DialogRequest{"Elegir carpeta para PDFs", dir, {}, {}});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir / "pdfs");
    EXPECT_EQ(seen.title, "Elegir carpeta para PDFs");
}

TEST_F(GtkDialogs, ACallFromAnotherThreadRunsTheDialogOnTheMainThreadAndWaits) {
    Seen seen;
    // Types a name and accepts once the chooser reads it as a file in the start folder (the
    // folder loads asynchronously).
    answer_dialog_when_shown(seen, [&, typed = false](GtkFileChooser* chooser) mutable {
        if (!typed) {
            gtk_file_chooser_set_current_name(chooser, "reporte-caja.pdf");
            typed = true;
            return false;
        }
        gchar* current = gtk_file_chooser_get_filename(chooser);
        bool ready = current != nullptr && dir / "pdfs" / "reporte-caja.pdf" == current;
        g_free(current);
        if (!ready) return false;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return true;
    });
    std::optional<fs::path> chosen;
    bool finished = false;
    std::thread worker([&] {
        DialogRequest request{
            "Guardar PDF", dir / "pdfs", std::string("caja.pdf"), {FileFilter{"PDF", {"pdf"}}}};
        chosen = dialogs->save_file(request);
        main_thread.post([&] { finished = true; });
    });
    // The main thread keeps its loop running while the worker waits.
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    EXPECT_EQ(seen.proposed_name, "caja.pdf");
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SAVE);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir / "pdfs" / "reporte-caja.pdf");
}

// --- Opener ------------------------------------------------------------------------------------

std::string recorded() {
    std::ifstream in(g_root / "opened.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The recorder runs as its own process: wait until it has written `count` lines.
std::vector<std::string> wait_for_records(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        lines.clear();
        std::istringstream text(recorded());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
}

TEST(GioOpener, LinksFoldersAndFilesGoToTheirDefaultPrograms) {
    fs::remove(g_root / "opened.txt");
    auto opener = make_opener_plugin();
    fs::path folder = g_root / "carpeta con espacio";
    fs::create_directories(folder);
    std::ofstream(folder / "nota.txt") << "hola";

    EXPECT_EQ(opener->open_url("https://kestrova.app/ayuda?tema=caja"), std::nullopt);
    EXPECT_EQ(opener->open_url("mailto:soporte@kestrova.app"), std::nullopt);
    EXPECT_EQ(opener->open_path(folder), std::nullopt);
    EXPECT_EQ(opener->open_path(folder / "nota.txt"), std::nullopt);
    auto lines = wait_for_records(4);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected{
        (folder).string(),  // local files reach the program as paths
        (folder / "nota.txt").string(),
        "https://kestrova.app/ayuda?tema=caja",
        "mailto:soporte@kestrova.app",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(GioOpener, FailuresComeBackAsTheSystemsText) {
    auto opener = make_opener_plugin();
    auto missing = opener->open_path(g_root / "no-existe.pdf");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->empty());
    auto unknown = opener->open_url("esquema-sin-programa://algo");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(unknown->empty());
}

TEST(OpenerPageLinks, OnlyWebMailAndPhoneLinksAreHandedOver) {
    struct Recorder : OpenerPlugin {
        std::vector<std::string> urls;
        std::optional<std::string> open_path(const fs::path&) override { return "no"; }
        std::optional<std::string> open_url(const std::string& url) override {
            urls.push_back(url);
            return std::nullopt;
        }
    } recorder;
    for (const char* url :
         {"HTTPS://Example.com", "http://a.b/c d", "mailto:x@y.z", "tel:+54 11 5555"}) {
        EXPECT_TRUE(open_page_link(recorder, {{"url", url}}).ok) << url;
    }
    EXPECT_EQ(recorder.urls, (std::vector<std::string>{"https://example.com/", "http://a.b/c%20d",
                                                       "mailto:x@y.z", "tel:+54 11 5555"}));
    for (const nlohmann::json& payload :
         {nlohmann::json{{"url", "file:///etc/passwd"}},
          nlohmann::json{{"url", "javascript:alert(1)"}}, nlohmann::json{{"url", "no es url"}},
          nlohmann::json{{"url", 5}}, nlohmann::json::object()}) {
        EXPECT_FALSE(open_page_link(recorder, payload).ok) << payload.dump();
    }
    EXPECT_EQ(recorder.urls.size(), 4u);
    EXPECT_NE(opener_page_script().find(kOpenerLinkCommand), std::string::npos);
}

// A private desktop: default programs for web, mail, folders and text files that append the
// address they get to opened.txt.
void install_recording_desktop() {
    fs::path data = g_root / "data";
    fs::path config = g_root / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    fs::path recorder = g_root / "recorder.sh";
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                            << (g_root / "opened.txt").string() << "'; done\n";
    fs::permissions(recorder, fs::perms::owner_all);
    const char* types =
        "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;"
        "text/plain;";
    std::ofstream(data / "applications" / "kestrova-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=" << types << "\nNoDisplay=true\n";
    std::ofstream list(config / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https",
                             "x-scheme-handler/mailto", "inode/directory", "text/plain"}) {
        list << type << "=kestrova-test-recorder.desktop\n";
    }
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);  // the MIME database, no system programs' defaults
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
}

}  // namespace
}  // namespace fw

// A private Xvfb for the dialogs: it tells its display number on a pipe (-displayfd), so
// parallel runs never race for one.
pid_t start_xvfb(std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);  // first: it may be descriptor 3 itself
        if (fds[1] != 3) {
            ::dup2(fds[1], 3);
            ::close(fds[1]);
        }
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                 "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    display = ":" + number;
    return child;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/kestrova-gtk-plugins-XXXXXX";
    fw::g_root = mkdtemp(pattern);
    fw::install_recording_desktop();
    std::string display;
    pid_t xvfb = start_xvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    // No session bus: otherwise one is started for this display and, when the display goes
    // away at the end, its launcher ends this process too.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (fw::g_root / "no-bus").string()).c_str(),
             1);
    int result = 1;
    if (gtk_init_check(&argc, &argv)) {
        result = RUN_ALL_TESTS();
    } else {
        std::fprintf(stderr, "cannot open the display %s\n", display.c_str());
    }
    // Leave at once: nothing may talk to the display once its server is gone.
    std::fflush(nullptr);
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    std::filesystem::remove_all(fw::g_root);
    std::_Exit(result);
}
