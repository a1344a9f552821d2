#pragma once

#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace kestrova {

// Verifies a minisign signature over the whole of `data`.
//
// `public_key_base64` and `signature_base64` are the Base64 texts of a minisign public-key file
// and of a minisign signature file, as the update settings and manifests carry them. Both the
// prehashed kind (BLAKE2b-512 of the data, "ED") and the older kind over the data itself ("Ed")
// are accepted; the key identifiers must match and the trusted comment must verify.
Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                       std::string_view data);

}  // namespace kestrova
