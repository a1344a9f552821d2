#pragma once

#include <string>
#include <string_view>

namespace kestrova::printer {

// The full default lower-case form of a text (a capital I with dot above becomes two code
// points; a capital sigma at the end of a word becomes the final small sigma). Orders the
// printer list without a Unicode library, which the Windows build does not have.
std::string unicode_lowercase(std::string_view text);

}  // namespace kestrova::printer
