/*
 * Turns one ticket into a finished print job, blocking until the spooler has answered. The printer
 * name is settled first, from the ticket or from the system default, then the ticket is laid out
 * as bytes, and those go to the spooler in a single call. Each failure ends the job at once with
 * one Error line and is handed back to the caller.
 */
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

namespace {

// The spooler takes a name as a C text: a NUL would cut it short and send the ticket to
// another queue than the one the answer names, and no queue name holds a control character.
bool has_control_character(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the `< 0x20` test,
        // so accented names would be refused.
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080 to U+009F, written in UTF-8 as C2 80 to C2 9F.
        if (byte == 0xc2 && i + 1 < name.size()) {
            // "ñ" is C3 B1 and never gets here; C2 85 is refused, while C2 A0 passes because A0
            // lies above 9F.
            auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

}  // namespace

Outcome<TicketPrintResult> print_ticket_raw(TicketPrintRequest ticket) {
    std::string printer = ticket.printer_name ? trim_text(*ticket.printer_name) : std::string();
    if (has_control_character(printer)) {
        std::string message = "El nombre de la impresora tiene caracteres de control.";
        logging::error(kPrinterLogTarget, "[Printer] Fallo la impresion ticket_id=" +
                                              ticket.ticket_id + ": " + message);
        return fail(std::move(message));
    }
    // A missing name and one that trims to nothing both fall back to the default.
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

    // Success means the spooler took the document, not that paper came out. On CUPS a failure can
    // also follow after every byte was sent, so a blind retry may print the ticket twice.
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
    // The moves empty `printer` and the ticket's strings, so they must follow the log line and
    // message that read them.
    result.printer_name = std::move(printer);
    result.job_name = std::move(ticket.document_title);
    result.ticket_id = std::move(ticket.ticket_id);
    // The time reported is the ticket's own issue time; no clock is read here.
    result.printed_at_iso = std::move(ticket.issued_at_iso);
    result.paper_width_mm = ticket.paper_width_mm;
    result.line_width = layout.line_width;
    return result;
}

}  // namespace kestrova::printer
