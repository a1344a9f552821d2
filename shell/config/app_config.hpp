#pragma once

#include "../framework/app_context.hpp"

namespace kestrova {

// The compiled configuration: identity, window, deep-link scheme, updater, permissions.
const fw::AppContext& app_context();

}  // namespace kestrova
