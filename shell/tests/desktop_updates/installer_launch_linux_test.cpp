// The Linux start of an installer: the desktop's default program for the file's type receives
// the verified file and the installer parameters. A recorder script stands in as that program,
// registered the way any desktop program is (a desktop entry and the user's mimeapps.list).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "desktop_updates/installer_launch.hpp"
#include "support/update_test_env.hpp"

namespace kestrova {
namespace {

using namespace kestrova::testing;

// Polls every 10 ms, up to 500 times, so about 5 seconds at most. It returns normally when the
// file never appears; the comparison that follows in the test is what fails then.
void wait_for(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(InstallerLaunchLinux, HandsTheFileAndParametersToTheDefaultProgram) {
    TempFolder folder;
    const auto& root = folder.path();
    auto recorder = root / "recorder.sh";
    auto record = root / "args.txt";
    // The arguments go to a .tmp file that mv then renames, so args.txt never appears half
    // written. The working folder is recorded before that, which means cwd.tmp is complete too
    // once args.txt exists.
    write_file(recorder, "#!/bin/sh\npwd > '" + (root / "cwd.tmp").string() +
                             "'\nprintf '%s\\n' \"$@\" > '" + record.string() + ".tmp'\nmv '" +
                             record.string() + ".tmp' '" + record.string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    const std::string types =
        "application/x-ms-dos-executable;application/x-msdownload;application/x-msdos-program;"
        "application/x-dosexec;";
    // The launcher must put the installer's path where %f stands, after the entry's own --open.
    // The extra parameters are not part of the entry and have to be added by the launch.
    write_file(root / "data/applications/kestrova-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                   " --open %f\nMimeType=" + types + "\n");
    // Each type ends in a semicolon, the last one included, so the loop finds them all and writes
    // lines such as application/x-dosexec=kestrova-recorder.desktop.
    std::string defaults = "[Default Applications]\n";
    for (std::size_t start = 0, end; (end = types.find(';', start)) != std::string::npos;
         start = end + 1) {
        defaults += types.substr(start, end - start) + "=kestrova-recorder.desktop\n";
    }
    write_file(root / "config/mimeapps.list", defaults);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    fs::create_directories(root / "installer");
    auto installer = root / "installer/kestrova-desktop-update.exe";
    // The explicit length 4 keeps the zero byte, where a plain literal would end.
    write_file(installer, std::string("MZ\x90\x00", 4) + "installer");
    // The same parameters twice: as separate words and as one quoted line.
    InstallerCommand command{installer,
                             installer,
                             {"/P", "/R", "/UPDATE", "/ARGS", "con espacio"},
                             "/P /R /UPDATE /ARGS \"con espacio\""};
    // An empty result means the program was started; otherwise it holds the reason for the
    // refusal.
    auto refused = make_installer_launcher()->start(command);
    ASSERT_FALSE(refused) << *refused;

    wait_for(record);
    // The script prints one argument per line, so "con espacio" on a single line shows that it
    // arrived unsplit.
    EXPECT_EQ(read_file(record),
              "--open\n" + installer.string() + "\n/P\n/R\n/UPDATE\n/ARGS\ncon espacio\n");
    EXPECT_EQ(read_file(root / "cwd.tmp"), (root / "installer").string() + "\n");
}

TEST(InstallerLaunchLinux, WithoutADefaultProgramTheStartIsRefused) {
    TempFolder folder;
    const auto& root = folder.path();
    fs::create_directories(root / "empty");
    // The system folders are replaced as well as the user's, or a default program installed on the
    // machine could still be found.
    setenv("XDG_DATA_HOME", (root / "empty").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "empty").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "empty").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);
    auto installer = root / "setup.exe";
    write_file(installer, "MZ");
    auto refused =
        make_installer_launcher()->start(InstallerCommand{installer, installer, {"/P"}, "/P"});
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("no hay un programa predeterminado"), std::string::npos) << *refused;
}

TEST(InstallerLaunchLinux, PrivateTemporaryFoldersAreNewEachTime) {
    TempFolder folder;
    setenv("TMPDIR", folder.path().c_str(), 1);
    auto first = create_private_temp_folder("kestrova-update-");
    auto second = create_private_temp_folder("kestrova-update-");
    // Unset before the assertions, since a failed ASSERT leaves the test at once and would keep
    // TMPDIR set for later tests.
    unsetenv("TMPDIR");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), folder.path());
    EXPECT_EQ(fs::status(*first).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace kestrova
