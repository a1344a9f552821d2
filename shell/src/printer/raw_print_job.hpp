#pragma once

// Printing a normalised ticket as one RAW spooler document, and the default-printer lookup
// that it and the printer catalogue share. Both block: they run on the blocking pool.

#include <string>

#include "lib/outcome.hpp"
#include "printer/print_records.hpp"

namespace kestrova::printer {

// The default printer's name (trimmed, never empty), with its own log lines.
Outcome<std::string> default_printer_name();

// Chooses the printer (the ticket's, else the default), lays the ticket out as ESC/POS and
// sends it; answers what was printed where, or the spooler's message.
Outcome<TicketPrintResult> print_ticket_raw(TicketPrintRequest ticket);

}  // namespace kestrova::printer
