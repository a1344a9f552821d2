/*
 * Tests verify_minisign with signatures made during the run by two key pairs, one standing for the
 * project and one for a stranger. signed_file writes the bytes to disk, signs them and returns the
 * signature in the form the verifier takes: Base64 over the whole signature file. The data is then
 * passed from memory, so a test can alter it after signing. Refusals are told apart by their
 * Spanish messages.
 */
#include "desktop_updates/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/update_test_env.hpp"

namespace kestrova {
namespace {

using namespace kestrova::testing;

// The keys are made once for the whole suite and shared by its tests, which only read them.
class Minisign : public ::testing::Test {
  protected:
    // The folder comes first because the keys are made inside it, and it is deleted last for the
    // same reason.
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        project_ = new MinisignKeys(make_minisign_keys(folder_->path(), "project"));
        other_ = new MinisignKeys(make_minisign_keys(folder_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete project_;
        delete other_;
        delete folder_;
    }

    // Each call overwrites the same installer.exe, so the file on disk matches the latest
    // signature only.
    std::string signed_file(const std::string& bytes, SignatureKind kind,
                            const MinisignKeys& keys) {
        auto file = folder_->path() / "installer.exe";
        write_file(file, bytes);
        return sign_file(keys, file, kind);
    }

    static TempFolder* folder_;
    static MinisignKeys* project_;
    static MinisignKeys* other_;
};

TempFolder* Minisign::folder_ = nullptr;
MinisignKeys* Minisign::project_ = nullptr;
MinisignKeys* Minisign::other_ = nullptr;

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOverTheWholeFile) {
    const std::string data = "MZ" + std::string(5000, '\x90');
    for (auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
        auto signature = signed_file(data, kind, *project_);
        auto status = verify_minisign(project_->pubkey_base64, signature, data);
        EXPECT_TRUE(status) << (status ? "" : status.message());
        // The key as the settings store it, followed by a line break, still works.
        EXPECT_TRUE(verify_minisign(project_->pubkey_base64 + "\n", signature, data));
    }
}

TEST_F(Minisign, RefusesAnotherKeyATamperedFileOrAChangedTrustedComment) {
    const std::string data = "MZ installer";
    for (auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
        // A signature by a stranger's key must be reported as such, not as a damaged file.
        auto by_other = signed_file(data, kind, *other_);
        auto status = verify_minisign(project_->pubkey_base64, by_other, data);
        ASSERT_FALSE(status);
        EXPECT_NE(status.message().find("otra clave"), std::string::npos) << status.message();

        auto signature = signed_file(data, kind, *project_);
        std::string tampered = data;
        // Flips the lowest bit of the last byte, r to s, so the length stays the same. The check
        // with "x" added covers a changed length.
        tampered.back() ^= 1;
        status = verify_minisign(project_->pubkey_base64, signature, tampered);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.message(), "la firma no corresponde al archivo descargado");
        EXPECT_FALSE(verify_minisign(project_->pubkey_base64, signature, data + "x"));
    }

    // The trusted comment is signed too: changing it breaks the signature file.
    auto file = folder_->path() / "installer.exe";
    write_file(file, data);
    // Called directly because this test chooses the trusted comment; the signature is read from
    // the .minisig file beside the installer.
    sign_file(*project_, file, SignatureKind::prehashed, "timestamp:1 file:installer.exe");
    auto text = read_file(file.string() + ".minisig");
    auto at = text.find("timestamp:1");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "timestamp:1". The data and its own signature stay intact, so the
    // comment is the one thing that can fail.
    text.replace(at, 11, "timestamp:2");
    auto status = verify_minisign(project_->pubkey_base64, base64(text), data);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.message(), "el comentario de confianza de la firma no es valido");
}

TEST_F(Minisign, RefusesTextsOfTheWrongForm) {
    const std::string data = "MZ";
    auto signature = signed_file(data, SignatureKind::prehashed, *project_);
    struct Case {
        std::string key;
        std::string signature;
        const char* words;
    };
    // Each case breaks one input, and its words tell whether the key or the signature was blamed
    // where the message says so. "Xx" plus 72 bytes has the 74 bytes of a real signature line (2
    // for the algorithm, 8 for the key id, 64 for the signature), so length cannot be the reason
    // for that refusal.
    const Case cases[] = {
        {"not base64!", signature, "clave publica de actualizacion no es un texto Base64"},
        {project_->pubkey_base64, "###", "firma de la actualizacion no es un texto Base64"},
        {base64("hello"), signature, "clave publica de actualizacion no tiene el formato"},
        {project_->pubkey_base64, base64("untrusted comment: x\nAAAA\n"), "no tiene el formato"},
        // A signature line whose algorithm is unknown.
        {project_->pubkey_base64,
         base64("untrusted comment: x\n" + base64("Xx" + std::string(72, 'a')) +
                "\ntrusted comment: y\n" + base64(std::string(64, 'b')) + "\n"),
         "no tiene el formato"},
        {"", signature, "formato"},
    };
    for (const auto& c : cases) {
        auto status = verify_minisign(c.key, c.signature, data);
        ASSERT_FALSE(status) << c.words;
        EXPECT_NE(status.message().find(c.words), std::string::npos) << status.message();
    }
}

TEST_F(Minisign, ReadsSignatureFilesWithWindowsLineEnds) {
    const std::string data = "MZ line ends";
    auto file = folder_->path() / "installer.exe";
    write_file(file, data);
    sign_file(*project_, file, SignatureKind::legacy);
    std::string text = read_file(file.string() + ".minisig");
    std::string crlf;
    for (char c : text) {
        // Every line end becomes \r\n. The signature over the trusted comment was made without the
        // \r, so the reader has to drop it before checking.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(verify_minisign(project_->pubkey_base64, base64(crlf), data));
}

}  // namespace
}  // namespace kestrova
