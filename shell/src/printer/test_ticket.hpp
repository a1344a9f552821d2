#pragma once

// The fixed ticket printed when the user tries a printer from the printer settings.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/outcome.hpp"
#include "printer/print_records.hpp"

namespace kestrova::printer {

// Built already in normal form from the command's arguments as received. Blocking (reads the
// clock and the time zone). Fails only when the present moment cannot be written as a date.
Outcome<TicketPrintRequest> build_test_ticket_request(
    const std::optional<std::string>& printer_name, std::optional<std::uint16_t> paper_width_mm,
    const std::optional<std::string>& business_name);

}  // namespace kestrova::printer
