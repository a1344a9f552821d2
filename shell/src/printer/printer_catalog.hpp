#pragma once

// The list of printers a ticket can be sent to, with the default marked.

#include <optional>
#include <string>
#include <vector>

#include "lib/outcome.hpp"
#include "printer/print_records.hpp"

namespace kestrova::printer {

// Asks the spooler for the default and the installed printers. Blocking. Fails only when the
// enumeration itself fails.
Outcome<PrinterCatalog> build_printer_catalog();

// The catalogue from what the spooler reported: the default added when missing, the names
// sorted by their lower-case form, duplicates (ignoring ASCII case) dropped, the default
// marked. Writes the catalogue's Warn and Info lines.
PrinterCatalog catalog_from_names(std::optional<std::string> default_name,
                                  std::vector<std::string> names);

// Equal once the ASCII letters are lower-cased; other bytes must match exactly.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b);

}  // namespace kestrova::printer
