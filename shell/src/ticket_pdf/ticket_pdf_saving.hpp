#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "../../framework/app.hpp"
#include "../lib/outcome.hpp"
#include "printer/print_records.hpp"

// Saving a ticket as a PDF file: by save dialog, or without one into the configured folder or
// the default folder of the ticket's category, under the first free name.
namespace kestrova {

inline constexpr std::string_view kTicketPdfLogTarget = "kestrova_desktop_lib::ticket_pdf";

// ASCII letters, digits, "-" and "_" of the category; others, spaces included, are dropped.
std::string filter_file_category(std::string_view category);

// "ticket_<category>_<YYYYMMDD_HHMMSS>.pdf" for a normalised ticket.
std::string default_ticket_pdf_name(const printer::TicketPrintRequest& ticket);

// Answers the result, or nullopt when the user cancelled the dialog.
Outcome<std::optional<printer::TicketPdfResult>> save_ticket_pdf(
    printer::TicketPrintRequest request, fw::DialogPlugin& dialogs);

Outcome<printer::TicketPdfResult> save_ticket_pdf_to_directory(
    printer::TicketPrintRequest request, const std::optional<std::string>& output_directory);

}  // namespace kestrova
