#pragma once

// The blocking jobs behind the three printing commands: what runs on the blocking pool for
// one call. Standard library and JSON only, so the Windows build runs the very same jobs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/outcome.hpp"
#include "printer/print_records.hpp"

namespace kestrova::printer {

struct PrintJobs {
    std::function<Outcome<PrinterCatalog>()> list_printers;
    // Normalises the page's ticket, then prints it.
    std::function<Outcome<TicketPrintResult>(TicketPrintRequest)> print_ticket;
    // Builds the test ticket from the arguments as received, then prints it.
    std::function<Outcome<TicketPrintResult>(
        std::optional<std::string>, std::optional<std::uint16_t>, std::optional<std::string>)>
        print_test_ticket;
    // Makes the jobs running, and those started later, give up waiting on the spooler at once:
    // the program is closing. Called from any thread; may be empty.
    std::function<void()> abandon;
};

// The jobs that talk to the system's spooler.
PrintJobs spooler_print_jobs();

}  // namespace kestrova::printer
