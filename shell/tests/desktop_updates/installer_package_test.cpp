/*
 * Covers the way from downloaded bytes to a command that can be started. unpack_installer
 * recognises an installer, bare or inside a zip, and yields its kind and bytes; write_installer
 * puts them in a new folder, and installer_command builds the program and parameters for that
 * kind. The archives are made in memory with libzip, and some are then altered so that their
 * headers declare false sizes.
 */
#include "desktop_updates/installer_package.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>

#include "support/update_test_env.hpp"

namespace kestrova {
namespace {

using namespace kestrova::testing;

const std::string kExe = "MZ\x90\x00 nsis installer";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " msi package";

// A zip archive made in memory with the given entries.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close gives up the archive's reference to the buffer. This extra one keeps the finished
    // bytes readable until zip_source_free.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : entries) {
        // The source points at the entry's bytes without copying them, and they are read when
        // zip_close writes the archive. The entries must therefore outlive that call.
        zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_file_add(archive, name.c_str(), data, ZIP_FL_OVERWRITE);
    }
    zip_close(archive);
    zip_source_open(buffer);
    // The offset at the end is the archive's size; the position then goes back to the start for
    // reading.
    zip_source_seek(buffer, 0, SEEK_END);
    auto size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

TEST(InstallerPackage, KnowsExecutablesPackagesAndZipsHoldingOne) {
    auto exe = unpack_installer(kExe);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->kind, InstallerKind::nsis);
    EXPECT_EQ(exe->bytes, kExe);

    auto msi = unpack_installer(kMsi);
    ASSERT_TRUE(msi);
    EXPECT_EQ(msi->kind, InstallerKind::msi);

    // The text file comes first, so the search has to go past entries that are not installers.
    auto zipped = unpack_installer(make_zip({{"LEEME.txt", "hola"}, {"setup.exe", kExe}}));
    ASSERT_TRUE(zipped) << zipped.message();
    EXPECT_EQ(zipped->kind, InstallerKind::nsis);
    EXPECT_EQ(zipped->bytes, kExe);

    auto zipped_msi = unpack_installer(make_zip({{"pkg/setup.msi", kMsi}}));
    ASSERT_TRUE(zipped_msi) << zipped_msi.message();
    EXPECT_EQ(zipped_msi->kind, InstallerKind::msi);
}

TEST(InstallerPackage, RefusesAnythingElse) {
    // The empty and one-byte inputs are shorter than any signature that could be compared. The
    // last input begins like a zip but has no archive behind it.
    for (const std::string& bytes :
         {std::string("#!/bin/sh\necho hola\n"), std::string(), std::string("M"),
          make_zip({{"LEEME.txt", "sin instalador"}}), std::string("PK\x03\x04 roto")}) {
        EXPECT_FALSE(unpack_installer(bytes)) << bytes.size();
    }
}

// Writes `size` as the uncompressed size of every entry, in the local headers and in the
// central directory, as a forged archive would.
std::string declare_uncompressed_size(std::string zip, std::uint32_t size) {
    // Zip numbers are little-endian: 5000, which is 0x1388, is written as 88 13 00 00.
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    // Every match of the signature is taken for a header, so the entries' data must not contain
    // it. The uncompressed size lies 22 bytes into a local header and 24 bytes into a central
    // directory entry.
    for (auto at = zip.find("PK\x03\x04"); at != std::string::npos;
         at = zip.find("PK\x03\x04", at + 4)) {
        put(at + 22);
    }
    for (auto at = zip.find("PK\x01\x02"); at != std::string::npos;
         at = zip.find("PK\x01\x02", at + 4)) {
        put(at + 24);
    }
    return zip;
}

// An archive of a few hundred bytes that declares a 3.5 GB entry is refused without that much
// memory ever being asked for: the child process below has far less address space than that.
TEST(InstallerPackage, AHugeDeclaredEntryIsRefusedWithoutAllocatingIt) {
    const std::string forged = declare_uncompressed_size(
        make_zip({{"setup.exe", kExe + std::string(300, 'x')}}), 3'500'000'000u);
    // The limit is set in a child because it would otherwise hold for the rest of the test run.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 1u << 30 is 1 GiB, for both the soft and the hard limit.
        rlimit limit{1u << 30, 1u << 30};
        ::setrlimit(RLIMIT_AS, &limit);
        // The child exits with 0 only if the archive is refused and the message quotes the
        // declared size, so a refusal for another reason does not pass.
        auto unpacked = unpack_installer(forged);
        ::_exit(!unpacked && unpacked.message().find("3500000000") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // An entry whose declared size is within reach is read whole; a lie about it fails.
    auto honest = unpack_installer(make_zip({{"setup.exe", kExe + std::string(300000, 'x')}}));
    ASSERT_TRUE(honest) << honest.message();
    EXPECT_EQ(honest->bytes.size(), kExe.size() + 300000);
    // The entry really holds little more than 300 bytes but declares 5000.
    auto wrong = unpack_installer(
        declare_uncompressed_size(make_zip({{"setup.exe", kExe + std::string(300, 'x')}}), 5000));
    EXPECT_FALSE(wrong);
}

TEST(InstallerPackage, EscapesArgumentsForTheWindowsCommandLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"con espacio", "\"con espacio\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(escape_windows_argument(in), out) << in;
    }
}

TEST(InstallerPackage, PassiveCommandsForBothKinds) {
    const std::vector<std::string> args = {"kestrova://auth/google?status=ok", "con espacio"};
    auto nsis = installer_command(InstallerKind::nsis, "/tmp/x/setup.exe", args, "passive", "");
    ASSERT_TRUE(nsis);
    EXPECT_EQ(nsis->program, "/tmp/x/setup.exe");
    EXPECT_EQ(nsis->words,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", args[0], args[1]}));
    EXPECT_EQ(nsis->parameters,
              "/P /R /UPDATE /ARGS kestrova://auth/google?status=ok \"con espacio\"");

    // The arguments travel inside one quoted MSI property, so the quotes around "con espacio" are
    // doubled there instead of getting a backslash. The Windows folder given last leads to the
    // full path of msiexec.
    auto msi = installer_command(InstallerKind::msi, "C:\\Temp\\k\\setup.msi", args, "passive",
                                 "C:\\Windows");
    ASSERT_TRUE(msi);
    EXPECT_EQ(msi->program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi->parameters,
              "/i C:\\Temp\\k\\setup.msi /passive /promptrestart AUTOLAUNCHAPP=True "
              "LAUNCHAPPARGS=\"kestrova://auth/google?status=ok \"\"con espacio\"\"\"");
    // Without a Windows folder the bare program name is used, and without arguments the property
    // is still written, empty.
    auto no_root = installer_command(InstallerKind::msi, "/tmp/setup.msi", {}, "passive", "");
    ASSERT_TRUE(no_root);
    EXPECT_EQ(no_root->program, "msiexec.exe");
    EXPECT_EQ(no_root->parameters,
              "/i /tmp/setup.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");

    // The mode "quiet" gives no command at all.
    EXPECT_FALSE(installer_command(InstallerKind::nsis, "/tmp/s.exe", {}, "quiet", ""));
}

TEST(InstallerPackage, WritesIntoANewPrivateFolder) {
    TempFolder folder;
    setenv("TMPDIR", folder.path().c_str(), 1);
    auto first = write_installer(InstallerFile{InstallerKind::nsis, kExe}, "update");
    auto second = write_installer(InstallerFile{InstallerKind::msi, kMsi}, "update");
    unsetenv("TMPDIR");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both calls ask for the name "update", yet each gets its own folder directly under TMPDIR;
    // the extension follows the kind.
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->parent_path().parent_path(), folder.path());
    EXPECT_EQ(first->filename(), "update.exe");
    EXPECT_EQ(second->filename(), "update.msi");
    EXPECT_EQ(read_file(*first), kExe);
    auto perms = std::filesystem::status(first->parent_path()).permissions();
    // The mask leaves the bits of group and others, none of which may be set.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

}  // namespace
}  // namespace kestrova
