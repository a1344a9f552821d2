/*
 * Builds a small fixed sample ticket around the caller's printer, paper width and business name.
 * One clock reading supplies both the issue date and the ticket id, and a date that cannot be
 * written ends the call before the ticket is filled.
 */
#include "printer/test_ticket.hpp"

#include "printer/date_text.hpp"
#include "printer/text_format.hpp"

namespace kestrova::printer {

Outcome<TicketPrintRequest> build_test_ticket_request(
    const std::optional<std::string>& printer_name, std::optional<std::uint16_t> paper_width_mm,
    const std::optional<std::string>& business_name) {
    OffsetDateTime moment = now_at_offset(current_local_offset());
    auto issued = write_rfc3339(moment);
    if (!issued) {
        return fail("No se pudo formatear la fecha/hora del ticket de prueba: " + issued.message());
    }

    TicketPrintRequest ticket;
    // An absent or blank name leaves printer_name unset, the same form normalize_ticket_request
    // gives it.
    if (printer_name) {
        std::string trimmed = trim_text(*printer_name);
        if (!trimmed.empty()) {
            ticket.printer_name = std::move(trimmed);
        }
    }
    ticket.paper_width_mm = supported_paper_width(paper_width_mm);
    ticket.business_name = trimmed_or_default(business_name, "Kestrova");
    // The id and the date name the same instant; two tests in one second share the id.
    ticket.ticket_id = "desktop-test-" + std::to_string(unix_seconds(moment));
    ticket.file_name_category = "ventas";
    ticket.document_title = "Kestrova - Ticket de prueba";
    ticket.title = "Ticket de prueba";
    ticket.issued_at_iso = std::move(issued).value();
    // The amounts agree by hand, as nothing here computes them: 1 at 1000 gives subtotal 1000 and
    // "Total" 1000.
    ticket.items = {{"Producto de prueba", 1, std::string("1"), 1000, 1000}};
    ticket.totals = {{"Total", 1000}};
    ticket.footer_lines = {"Impresion desktop ESC/POS"};
    return ticket;
}

}  // namespace kestrova::printer
