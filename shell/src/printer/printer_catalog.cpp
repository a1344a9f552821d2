/*
 * Merges the default printer and the installed names into one sorted list without repeats. Failing
 * to find the default is only logged, while failing to list the installed printers ends the job.
 * Sorting goes by the unicode_lowercase key, but repeats and the default are recognised by folding
 * ASCII letters alone.
 */
#include "printer/printer_catalog.hpp"

#include <algorithm>

#include "lib/logging.hpp"
#include "printer/raw_print_job.hpp"
#include "printer/spooler.hpp"
#include "printer/text_format.hpp"
#include "printer/unicode_lower.hpp"

namespace kestrova::printer {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    // Other bytes compare as they are, so É and é differ. The size test must come first:
    // std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

PrinterCatalog catalog_from_names(std::optional<std::string> default_name,
                                  std::vector<std::string> names) {
    // With an empty list none_of is true, so a known default becomes the only entry.
    if (default_name && std::none_of(names.begin(), names.end(), [&](const std::string& name) {
            return equal_ignoring_ascii_case(name, *default_name);
        })) {
        logging::warn(kPrinterLogTarget, "[Printer] La impresora predeterminada '" + *default_name +
                                             "' no vino en " + spooler::enumeration_call_name() +
                                             ". Se agregara igualmente al catalogo.");
        names.push_back(*default_name);
    }

    // Names whose lower-case forms are equal keep no particular order among themselves.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& name : names) {
        // The key is made before name is moved from on the next line.
        std::string key = unicode_lowercase(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    PrinterCatalog catalog;
    for (auto& entry : keyed) {
        std::string& name = entry.second;
        // The first of the equal names in sorted order stays, with its own spelling: "POS" and
        // "pos" give one entry.
        bool duplicate = std::any_of(catalog.printers.begin(), catalog.printers.end(),
                                     [&](const PrinterDescriptor& kept) {
                                         return equal_ignoring_ascii_case(kept.name, name);
                                     });
        if (duplicate) {
            continue;
        }
        // Worked out before the next line moves name away.
        bool is_default = default_name && equal_ignoring_ascii_case(name, *default_name);
        catalog.printers.push_back({std::move(name), is_default});
    }

    logging::info(kPrinterLogTarget, "[Printer] Catalogo de impresoras listo. total=" +
                                         std::to_string(catalog.printers.size()) + " default='" +
                                         (default_name ? *default_name : "none") + "'");
    // Moved last, because the comparisons and the log line above still read it.
    catalog.default_printer_name = std::move(default_name);
    return catalog;
}

Outcome<PrinterCatalog> build_printer_catalog() {
    std::optional<std::string> default_name;
    auto found = default_printer_name();
    if (found) {
        default_name = std::move(found).value();
    } else {
        logging::warn(kPrinterLogTarget,
                      "[Printer] No se pudo resolver la impresora predeterminada mientras se "
                      "listaban impresoras: " +
                          found.message());
    }

    auto installed = spooler::list_installed_printers();
    if (!installed) {
        return installed.failure();  // the default found above is dropped with it
    }
    // An optional note to log, not a failure; the catalog is still built from whatever names came.
    if (installed->nothing_reported) {
        logging::warn(kPrinterLogTarget, "[Printer] " + *installed->nothing_reported);
    }
    return catalog_from_names(std::move(default_name), std::move(installed->names));
}

}  // namespace kestrova::printer
