#pragma once

// The system's print spooler, as the printer module needs it. One implementation per system,
// chosen at build time: spooler_winspool.cpp (Windows print spooler) and spooler_cups.cpp
// (CUPS). Every call blocks; callers run them on the runtime's blocking pool. Failures carry
// the Spanish message with the system's error text. On CUPS every call to the print server
// ends within its deadline, whatever the server does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/outcome.hpp"

namespace kestrova::printer::spooler {

// The system's default printer: trimmed and never empty, or the message saying why not.
Outcome<std::string> find_default_printer();

struct InstalledPrinters {
    std::vector<std::string> names;  // trimmed, blank ones skipped, in the system's order
    // Set when the system had nothing to list at all; the text of the warning to log.
    std::optional<std::string> nothing_reported;
};

Outcome<InstalledPrinters> list_installed_printers();

// The system call that lists printers, as the catalogue's log lines name it.
std::string enumeration_call_name();

// Sends the bytes untouched, as one RAW document named `document_name`. Everything opened is
// closed again on every path; a message names the printer in single quotes.
Status send_raw_document(const std::string& printer, const std::string& document_name,
                         const std::vector<std::uint8_t>& bytes);

// The program is closing: every call waiting on the spooler gives up at once, and every later
// call fails at once. Callable from any thread.
void abandon_requests();

}  // namespace kestrova::printer::spooler
