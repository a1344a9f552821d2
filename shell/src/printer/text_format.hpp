#pragma once

// Text rules shared by the ticket printer and the PDF writers: Unicode trimming, folding to
// the ASCII that thermal printers and the standard PDF fonts can show, the blank-line and
// default rules, the money and quantity texts, and the checks a ticket passes before it is
// laid out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"
#include "printer/print_records.hpp"

namespace kestrova::printer {

inline constexpr std::string_view kPrinterLogTarget = "kestrova_desktop_lib::printer";

// Removes leading and trailing Unicode white space; inner white space stays.
std::string trim_text(std::string_view text);

// One ASCII character per code point: ASCII copied (controls too), the accented Latin-1
// vowels, c-cedilla and n-tilde become their small plain letter, everything else "?".
std::string fold_to_ascii(std::string_view text);

// Each entry trimmed; entries left empty are dropped; order kept.
std::vector<std::string> normalize_text_lines(std::vector<std::string> lines);

// The trimmed text, or the default when the text is absent or trims to empty.
std::string trimmed_or_default(const std::string& text, std::string_view fallback);
std::string trimmed_or_default(const std::optional<std::string>& text, std::string_view fallback);

// 58 and 80 stay; absent gives 80; any other width gives 80 after a Warn line.
std::uint16_t supported_paper_width(std::optional<std::uint16_t> requested);

// "$" and the amount with two decimals, correctly rounded from the exact double (ties to
// even), no grouping: 1500 gives "$1500.00", -12.5 gives "$-12.50".
std::string money_text(double amount);

// The item's trimmed label when it has one; else the quantity without decimals when it is
// within 0.0001 above a whole number (towards zero), else with two decimals.
std::string quantity_text(const TicketLineItem& item);

// Checks and cleans a decoded ticket: trims, drops blanks, fills defaults, reduces width and
// category to supported values, settles the issue date. Refuses with "El ticket no tiene
// ticketId." or "El ticket no tiene items para imprimir.".
Outcome<TicketPrintRequest> normalize_ticket_request(TicketPrintRequest request);

}  // namespace kestrova::printer
