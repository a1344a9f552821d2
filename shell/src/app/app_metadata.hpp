#pragma once

#include <nlohmann/json.hpp>

#include "../../framework/app_context.hpp"

namespace kestrova {

// The program's name, version, window title and update endpoints, as the pages read them.
nlohmann::json app_metadata(const fw::AppContext& context);

}  // namespace kestrova
