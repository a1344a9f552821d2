#pragma once

#include <string>

#include "../../framework/builder.hpp"

namespace kestrova {

// The updater component, configured with the update public key.
fw::Plugin build_updater_plugin(const std::string& pubkey);

}  // namespace kestrova
