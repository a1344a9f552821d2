#include "printer/raw_print_job.hpp"

#include "lib/logging.hpp"
#include "printer/escpos_layout.hpp"
#include "printer/spooler.hpp"
#include "printer/text_format.hpp"

namespace kestrova::printer {

Outcome<std::string> default_printer_name() {
    auto found = spooler::find_default_printer();
    if (!found) {
        logging::error(kPrinterLogTarget, "[Printer] " + found.message());
        return found;
    }
    logging::info(kPrinterLogTarget,
                  "[Printer] Impresora predeterminada detectada correctamente: '" + *found + "'.");
    return found;
}

Outcome<TicketPrintResult> print_ticket_raw(TicketPrintRequest ticket) {
    std::string printer = ticket.printer_name ? trim_text(*ticket.printer_name) : std::string();
    if (printer.empty()) {
        auto fallback = default_printer_name();
        if (!fallback) {
            return fallback.failure();  // its own Error line is the only one written
        }
        printer = std::move(fallback).value();
    }

    EscposTicket layout = build_escpos_ticket(ticket);
    logging::info(kPrinterLogTarget,
                  "[Printer] Preparando envio RAW ticket_id=" + ticket.ticket_id + " printer='" +
                      printer + "' bytes=" + std::to_string(layout.bytes.size()) +
                      " paper=" + std::to_string(ticket.paper_width_mm) +
                      "mm items=" + std::to_string(ticket.items.size()));

    auto sent = spooler::send_raw_document(printer, ticket.document_title, layout.bytes);
    if (!sent) {
        logging::error(kPrinterLogTarget,
                       "[Printer] Fallo la impresion ticket_id=" + ticket.ticket_id + " printer='" +
                           printer + "': " + sent.message());
        return sent.failure();
    }
    logging::info(kPrinterLogTarget, "[Printer] Ticket '" + ticket.ticket_id +
                                         "' enviado correctamente a '" + printer + "'.");

    TicketPrintResult result;
    result.message = "Ticket '" + ticket.ticket_id + "' enviado a '" + printer + "'.";
    result.printer_name = std::move(printer);
    result.job_name = std::move(ticket.document_title);
    result.ticket_id = std::move(ticket.ticket_id);
    result.printed_at_iso = std::move(ticket.issued_at_iso);
    result.paper_width_mm = ticket.paper_width_mm;
    result.line_width = layout.line_width;
    return result;
}

}  // namespace kestrova::printer
