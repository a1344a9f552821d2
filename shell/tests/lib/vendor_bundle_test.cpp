// Which cloud SDK a bundle serves under /vendor/firebase, and that the import map written into
// its pages still verifies what it serves. Built twice: against the program's own bundle (the
// vendor's SDK, and no fake of the tests anywhere) and against the cloud test host's bundle (the
// tests' fake SDK and back end at the same addresses).

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "asset_bundle.hpp"

#if !defined(KESTROVA_EXPECTED_FIREBASE_DIR) || !defined(KESTROVA_BUNDLE_CARRIES_FAKE_CLOUD)
#error "KESTROVA_EXPECTED_FIREBASE_DIR and KESTROVA_BUNDLE_CARRIES_FAKE_CLOUD must be defined"
#endif

namespace fw {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored, which the exact comparison below depends on. A path that
// cannot be opened gives an empty string rather than an error, so a missing expected copy shows up
// as a mismatch with any non-empty module.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Builds the value in the form of an import map's integrity entry: the algorithm name, a dash and
// the Base64 digest. SHA-384 gives 48 bytes, so the buffer gets 4 * 16 + 1 = 65 characters;
// EVP_EncodeBlock writes 64 of them plus a closing NUL, and the resize drops that NUL, which would
// otherwise make the comparison fail.
std::string sha384_integrity(const std::string& content) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(content.data(), content.size(), hash, &length, EVP_sha384(), nullptr), 1);
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), hash,
                                  static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(written));
    return "sha384-" + base64;
}

// Gives JSON null when the page is not in the bundle or lacks this exact opening tag, which
// callers must tell apart with is_object(). Malformed JSON between the tags throws instead.
nlohmann::json served_import_map(const std::string& page) {
    auto html = load_asset(page);
    if (!html) return nullptr;
    std::string_view open = "<script type=\"importmap\">";
    auto at = html->find(open);
    if (at == std::string::npos) return nullptr;
    auto start = at + open.size();
    return nlohmann::json::parse(html->substr(start, html->find("</script>", start) - start));
}

TEST(VendorBundle, FirebaseModulesAreTheExpectedCopies) {
    for (const char* name : {"firebase-app.js", "firebase-auth.js", "firebase-firestore.js",
                             "firebase-functions.js"}) {
        auto served = load_asset(std::string("/vendor/firebase/") + name);
        ASSERT_TRUE(served.has_value()) << name;
        EXPECT_EQ(*served, read_file(fs::path(KESTROVA_EXPECTED_FIREBASE_DIR) / name)) << name;
    }
}

TEST(VendorBundle, FakeCloudOnlyWhereExpected) {
    const bool carries_fake = KESTROVA_BUNDLE_CARRIES_FAKE_CLOUD != 0;
    for (const char* fake : {"/vendor/firebase/backend.js", "/vendor/firebase/page_session.js",
                             "/vendor/firebase/product_feed_backend.js"}) {
        EXPECT_EQ(load_asset(fake).has_value(), carries_fake) << fake;
    }
    // The three names above do not contain the word, so the program's own bundle is also searched
    // path by path for anything called fake.
    if (!carries_fake) {
        for (const auto& entry : asset_table()) {
            EXPECT_EQ(entry.path.find("fake"), std::string_view::npos) << entry.path;
        }
    }
}

TEST(VendorBundle, ImportMapDigestsMatchTheServedModules) {
    for (const char* page : {"/panel.html", "/index.html"}) {
        auto map = served_import_map(page);
        ASSERT_TRUE(map.is_object()) << page;
        // Demanding four entries keeps an empty map from passing, since the loop below would then
        // check nothing.
        ASSERT_EQ(map.at("integrity").size(), 4u) << page;
        for (const auto& [bundled, digest] : map.at("integrity").items()) {
            auto served = load_asset(bundled);
            ASSERT_TRUE(served.has_value()) << bundled;
            EXPECT_EQ(digest.get<std::string>(), sha384_integrity(*served))
                << page << " " << bundled;
        }
    }
}

}  // namespace
}  // namespace fw
