/*
 * Checks that a block of data was signed by the holder of a given minisign key. The key and the
 * signature each arrive as Base64 of a whole minisign text file, so decoding has two layers: the
 * outer one gives the file's lines, the inner one the binary fields on some of those lines. The
 * parsed fields then go through three checks in order: key identifier, signature over the data,
 * and signature over the trusted comment. The first step that fails ends the run with its own
 * message, and success is reported only after all of them.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/text.hpp"

namespace kestrova {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;

// Filled from a 42-byte record: two algorithm letters, the 8-byte identifier, then the 32-byte
// key.
struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// `prehashed` decides which bytes `signature` covers: a digest of the data or the data itself.
// `global_signature` covers the bytes of `signature` followed by `trusted_comment`.
struct Signature {
    bool prehashed = false;
    std::array<unsigned char, kKeyIdBytes> key_id;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

// The static local makes the library start once, even with several threads calling. sodium_init
// answers 1 when it was already started, so only a negative result is a failure, and that failure
// is kept for the life of the process.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // Four characters carry three bytes, and the extra three leave room for a partial last group.
    // A 56-character key line reserves 45 bytes and fills 42.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, the whole text must decode. A stray space
    // or line end makes it fail, which is why callers trim first.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines of a small text file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // The last line had no line end, so nothing is left to remove. A text that does end in a
        // line end leaves the loop through its condition and adds no empty line.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// `what` is the subject of the failure message, so the same decoder can report on the key or the
// signature.
Outcome<std::string> decode_outer(std::string_view base64, std::string_view what) {
    auto bytes = base64_decode(trim_white_space(base64));
    if (!bytes) {
        return fail(std::string(what) + " no es un texto Base64 valido");
    }
    return std::string(bytes->begin(), bytes->end());
}

Outcome<PublicKey> parse_public_key(std::string_view file) {
    const auto lines = lines_of(file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return fail("la clave publica de actualizacion no tiene el formato de minisign");
    }
    auto raw = base64_decode(trim_white_space(lines[1]));
    // The size test comes before the two letters are read, so a short record is never indexed.
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' ||
        (*raw)[1] != 'd') {
        return fail("la clave publica de actualizacion no tiene el formato de minisign");
    }
    PublicKey key;
    std::copy_n(raw->begin() + 2, kKeyIdBytes, key.key_id.begin());
    std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
}

Outcome<Signature> parse_signature(std::string_view file) {
    const auto lines = lines_of(file);
    constexpr const char* kWrongForm =
        "la firma de la actualizacion no tiene el formato de minisign";
    // Four lines are needed: untrusted comment, signature record, trusted comment, global
    // signature. Further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return fail(kWrongForm);
    }
    auto raw = base64_decode(trim_white_space(lines[1]));
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || (*raw)[0] != 'E') {
        return fail(kWrongForm);
    }
    Signature signature;
    // The second letter selects the kind: 'D' for a signed digest, 'd' for signed data. Another
    // letter is refused, since it would leave unclear what was signed.
    if ((*raw)[1] == 'D') {
        signature.prehashed = true;
    } else if ((*raw)[1] != 'd') {
        return fail(kWrongForm);
    }
    std::copy_n(raw->begin() + 2, kKeyIdBytes, signature.key_id.begin());
    std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, signature.signature.begin());
    // Kept without trimming, because these exact bytes are part of what the global signature
    // covers.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(trim_white_space(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) {
        return fail(kWrongForm);
    }
    std::copy(global->begin(), global->end(), signature.global_signature.begin());
    return signature;
}

// Key identifiers are shown as minisign shows them: the eight bytes little-endian, in hex.
std::string key_id_text(const std::array<unsigned char, kKeyIdBytes>& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The test reads `i` before lowering it, so the unsigned index runs from 7 to 0 and stops
    // without wrapping.
    for (std::size_t i = id.size(); i-- > 0;) {
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 0xF];
    }
    return out;
}

}  // namespace

Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                       std::string_view data) {
    if (!sodium_ready()) {
        return fail("no se pudo iniciar la biblioteca criptografica");
    }
    auto key_file = decode_outer(public_key_base64, "la clave publica de actualizacion");
    if (!key_file) return key_file.failure();
    auto signature_file = decode_outer(signature_base64, "la firma de la actualizacion");
    if (!signature_file) return signature_file.failure();
    auto key = parse_public_key(*key_file);
    if (!key) return key.failure();
    auto signature = parse_signature(*signature_file);
    if (!signature) return signature.failure();

    // The identifier is only a label. Comparing it first lets a signature made with another key be
    // reported as such, not as damaged data.
    if (signature->key_id != key->key_id) {
        return fail("la firma fue hecha con otra clave (" + key_id_text(signature->key_id) +
                    ", se esperaba " + key_id_text(key->key_id) + ")");
    }
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    int verified = -1;
    if (signature->prehashed) {
        // The digest must have the full 64 bytes and no hash key, or it would differ from the one
        // that was signed.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), message, data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature->signature.data(), digest.data(),
                                               digest.size(), key->key.data());
    } else {
        verified = crypto_sign_verify_detached(signature->signature.data(), message, data.size(),
                                               key->key.data());
    }
    if (verified != 0) {
        return fail("la firma no corresponde al archivo descargado");
    }
    // Signature bytes first, then the comment: the order must match the one used when signing.
    std::vector<unsigned char> global_message(signature->signature.begin(),
                                              signature->signature.end());
    global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                          signature->trusted_comment.end());
    // The first check says nothing about the trusted comment. Without this one, its text could be
    // changed and the file would still pass.
    if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(),
                                    global_message.size(), key->key.data()) != 0) {
        return fail("el comentario de confianza de la firma no es valido");
    }
    return done();
}

}  // namespace kestrova
